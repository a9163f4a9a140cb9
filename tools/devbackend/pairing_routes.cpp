// The pair_device edge function: a computer asks for a code, then polls it with its secret
// until the phone has approved it, and receives a one-time sign-in token once.
#include <string>

#include "backend.h"
#include "crypto.h"
#include "error_replies.h"
#include "iso_time.h"
#include "wire_format.h"

namespace korvane {
namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kLinkTokenBytes = 32;
constexpr std::size_t kMaxPlatformLength = 32;
constexpr std::size_t kMaxNameLength = 200;
// A companion polls the code it shows every second; one not heard of for this long is shown by
// no window any more.
constexpr std::int64_t kCodeShownWithinMs = 10'000;
// An approval is claimed at the computer's next poll, which may come just after the code ran
// out; only past this grace is an unclaimed one undone.
constexpr std::int64_t kClaimGraceMs = 60'000;
// What code_seen_at_ remembers: codes this much past their hand-out are gone from the store.
constexpr std::int64_t kForgetSeenAfterMs = 2 * 3'600'000;

// A text field: absent gives nullopt, so the caller can tell it from a wrong type.
std::optional<std::string> text_field(const nlohmann::json& body, const char* name,
                                      bool& wrong_type) {
  const auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    wrong_type = true;
    return std::nullopt;
  }
  return found->get<std::string>();
}

// Every answer of the pairing function tells the server's clock: a computer whose clock is
// off learns by how much before it judges the code's expiry.
ApiResponse stamped_reply(nlohmann::json answer, std::int64_t now) {
  answer["server_now"] = format_iso_ms(now);
  return json_reply(200, answer);
}

}  // namespace

bool Backend::code_shown(const std::string& code, std::int64_t now) const {
  const auto seen = code_seen_at_.find(code);
  return seen != code_seen_at_.end() && now - seen->second <= kCodeShownWithinMs;
}

void Backend::undo_unclaimed_approvals(std::int64_t now) {
  store_.undo_unclaimed_approvals(now - kClaimGraceMs);
}

ApiResponse Backend::pair_device(const ApiRequest& request) {
  undo_unclaimed_approvals(now_ms());
  const auto body = parse_object(request.body);
  if (!body) {
    return plain_error(400, "The body must be a JSON object, nested at most " +
                                std::to_string(kMaxJsonDepth) + " levels deep");
  }
  bool wrong_type = false;
  const auto action = text_field(*body, "action", wrong_type);
  if (!action) return plain_error(400, "Missing action");
  if (*action == "start") return pair_start(*body);
  if (*action == "poll") return pair_poll(*body);
  return plain_error(400, "Unknown action: use \"start\" or \"poll\"");
}

ApiResponse Backend::pair_start(const nlohmann::json& body) {
  bool wrong_type = false;
  const auto platform = text_field(body, "platform", wrong_type);
  const auto name = text_field(body, "name", wrong_type);
  if (wrong_type) return plain_error(400, "platform and name must be texts");
  if (!platform || platform->empty()) return plain_error(400, "Missing platform");
  if (platform->size() > kMaxPlatformLength) return plain_error(400, "platform is too long");
  if (name && name->size() > kMaxNameLength) return plain_error(400, "name is too long");
  const std::string device_name = name && !name->empty() ? *name : std::string("Computer");

  const std::string secret = random_token(kSecretBytes);
  const PairingCode code = store_.create_pairing_code(sha256(secret), *platform, device_name,
                                                      now_ms(), settings_.code_lifetime_s * 1000);
  std::erase_if(code_seen_at_, [&](const auto& seen) {
    return code.created_at - seen.second > kForgetSeenAfterMs;
  });
  code_seen_at_[code.code] = code.created_at;
  return stamped_reply(
      {{"code", code.code}, {"secret", secret}, {"expires_at", format_iso_ms(code.expires_at)}},
      now_ms());
}

ApiResponse Backend::pair_poll(const nlohmann::json& body) {
  bool wrong_type = false;
  const auto code = text_field(body, "code", wrong_type);
  const auto secret = text_field(body, "secret", wrong_type);
  if (wrong_type) return plain_error(400, "code and secret must be texts");
  if (!code || !secret) return plain_error(400, "Missing code or secret");
  auto pairing = store_.find_pairing_code(*code);
  // A code the backend no longer knows (a restarted in-memory backend, say) is of no more use
  // than an expired one; saying so lets the computer fetch a new code at once.
  if (!pairing) return stamped_reply({{"status", "expired"}}, now_ms());
  if (!constant_time_equal(sha256(*secret), pairing->secret_hash)) {
    return plain_error(403, "Wrong secret for this pairing code");
  }
  const std::int64_t now = now_ms();
  code_seen_at_[pairing->code] = now;
  switch (pairing->state) {
    case PairingState::kPending:
      if (pairing->expires_at <= now) return stamped_reply({{"status", "expired"}}, now);
      return stamped_reply(
          {{"status", "pending"}, {"expires_at", format_iso_ms(pairing->expires_at)}}, now);
    case PairingState::kDelivered:
      // The sign-in token went out once already; the code is of no further use.
      return stamped_reply({{"status", "expired"}}, now);
    case PairingState::kApproved:
      break;
  }
  // Approved before it ran out: the token is made only now, so its short life starts when the
  // computer can use it.
  const std::string link_token = random_token(kLinkTokenBytes);
  store_.create_magic_link(sha256(link_token), *pairing->user_id,
                           now + settings_.link_lifetime_s * 1000);
  store_.mark_pairing_delivered(pairing->code);
  return stamped_reply(
      {{"status", "approved"}, {"token_hash", link_token}, {"device_id", *pairing->device_id}},
      now);
}

}  // namespace korvane
