// The phone simulator's side of the backend: what the phone app would do for its user
// (approve a code, start and end sessions) and what a tester wants to look at.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>

#include "backend.h"
#include "display_text.h"
#include "error_replies.h"
#include "iso_time.h"
#include "wire_format.h"

namespace korvane {
namespace {

constexpr double kMaxSessionMinutes = 24 * 60;
constexpr std::size_t kMaxEmailLength = 254;
constexpr std::size_t kMaxUsernameLength = 64;

std::optional<std::string> text(const nlohmann::json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string email_of(const nlohmann::json& body) {
  return text(body, "email").value_or(std::string(kDefaultPhoneEmail));
}

// What a person types from the screen: lower case, spaces or a hyphen between the groups.
std::string normalise_code(std::string_view typed) {
  std::string code;
  for (const char c : typed) {
    if (c == '-' || c == ' ') continue;
    code.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return code;
}

bool flag(const nlohmann::json& body, const char* name) {
  const auto found = body.find(name);
  return found != body.end() && found->is_boolean() && found->get<bool>();
}

bool plausible_email(std::string_view email) {
  const auto at = email.find('@');
  return !email.empty() && email.size() <= kMaxEmailLength && at != std::string_view::npos &&
         at > 0 && at + 1 < email.size() && email.find('@', at + 1) == std::string_view::npos;
}

}  // namespace

ApiResponse Backend::admin(std::string_view command, const ApiRequest& request) {
  const std::string_view body_text = request.body.empty() ? std::string_view("{}") : request.body;
  const auto body = parse_object(body_text);
  if (!body) {
    return plain_error(400, "The body must be a JSON object, nested at most " +
                                std::to_string(kMaxJsonDepth) + " levels deep");
  }
  // What the phone is told reflects approvals given up on: none is left dangling.
  undo_unclaimed_approvals(now_ms());
  if (command == "approve") return admin_approve(*body);
  if (command == "start") return admin_start(*body);
  if (command == "end") return admin_end(*body);
  if (command == "status") return admin_status(*body);
  if (command == "segments") return admin_segments(*body);
  if (command == "unlink") return admin_unlink(*body);
  if (command == "codes") return admin_codes();
  if (command == "fault") return admin_fault(*body);
  if (command == "counters") return admin_counters(*body);
  return plain_error(404, "Unknown admin command");
}

ApiResponse Backend::admin_approve(const nlohmann::json& body) {
  const std::string code = normalise_code(text(body, "code").value_or(""));
  if (code.empty()) return plain_error(400, "Missing code");
  const std::string email = email_of(body);
  if (!plausible_email(email)) return plain_error(400, "Not an e-mail address: " + email);
  const auto username = text(body, "username");
  if (username && (username->empty() || username->size() > kMaxUsernameLength)) {
    return plain_error(400, "A username has 1 to 64 characters");
  }
  const auto pairing = store_.find_pairing_code(code);
  if (!pairing) return plain_error(404, "No such pairing code: " + code);
  if (pairing->state != PairingState::kPending) {
    return plain_error(409, "Code " + code + " was approved already");
  }
  if (pairing->expires_at <= now_ms()) return plain_error(410, "Code " + code + " has expired");
  if (!code_shown(code, now_ms())) {
    return plain_error(409, "Code " + shown_pairing_code(code) +
                                " is no longer shown by any computer (a newer code replaced it, or "
                                "the companion stopped); approve the code the window shows now");
  }

  const User user = store_.ensure_user(email, username, now_ms());
  const ApproveResult result = store_.approve_pairing_code(code, user.id, now_ms());
  if (result.outcome != ApproveOutcome::kApproved) {
    return plain_error(409, "Code " + code + " can no longer be approved");
  }
  return json_reply(200, {{"code", code},
                          {"user_id", user.id},
                          {"email", user.email},
                          {"username", user.username ? nlohmann::json(*user.username) : nullptr},
                          {"device_id", result.device_id},
                          {"platform", pairing->platform},
                          {"name", pairing->name}});
}

ApiResponse Backend::admin_start(const nlohmann::json& body) {
  const std::string profile = text(body, "profile").value_or("general");
  if (!is_profile(profile)) {
    return plain_error(
        400, "Unknown profile " + profile + " (general, code, design, study, writing or social)");
  }
  double minutes = 25;
  if (const auto found = body.find("minutes"); found != body.end()) {
    if (!found->is_number()) return plain_error(400, "minutes must be a number");
    minutes = found->get<double>();
  }
  if (!std::isfinite(minutes) || minutes <= 0 || minutes > kMaxSessionMinutes) {
    return plain_error(400, "minutes must be more than 0 and at most 1440");
  }
  const std::string email = email_of(body);
  if (!plausible_email(email)) return plain_error(400, "Not an e-mail address: " + email);
  const User user = store_.ensure_user(email, std::nullopt, now_ms());
  const std::int64_t now = now_ms();
  const auto length_ms = static_cast<std::int64_t>(std::llround(minutes * 60'000));
  const FocusSession session = store_.start_focus_session(user.id, profile, now, now + length_ms);
  return json_reply(200, {{"session", session_json(session)}, {"email", user.email}});
}

ApiResponse Backend::admin_end(const nlohmann::json& body) {
  const auto user = store_.find_user_by_email(email_of(body));
  if (!user) return plain_error(404, "No user " + email_of(body));
  const auto ended = store_.end_running_session(user->id, now_ms());
  if (!ended) return plain_error(409, "No session is running for " + user->email);
  return json_reply(200, {{"session", session_json(*ended)}, {"email", user->email}});
}

ApiResponse Backend::admin_status(const nlohmann::json& body) {
  const std::int64_t now = now_ms();
  nlohmann::json reply = {{"server_now", format_iso_ms(now)},
                          {"email", email_of(body)},
                          {"user", nullptr},
                          {"session", nullptr},
                          {"running", false},
                          {"devices", nlohmann::json::array()}};
  const auto user = store_.find_user_by_email(email_of(body));
  if (!user) return json_reply(200, reply);
  reply["user"] = {{"id", user->id},
                   {"email", user->email},
                   {"username", user->username ? nlohmann::json(*user->username) : nullptr}};
  if (const auto session = store_.latest_session(user->id)) {
    reply["session"] = session_json(*session);
    reply["running"] = session->running_at(now);
  }
  for (const auto& device : store_.user_devices(user->id)) {
    reply["devices"].push_back(device_json(device));
  }
  return json_reply(200, reply);
}

ApiResponse Backend::admin_segments(const nlohmann::json& body) {
  std::optional<FocusSession> session;
  if (const auto id = text(body, "session")) {
    session = store_.find_session(*id);
    if (!session) return plain_error(404, "No session " + *id);
  } else {
    const auto user = store_.find_user_by_email(email_of(body));
    if (!user) return plain_error(404, "No user " + email_of(body));
    session = store_.latest_session(user->id);
    if (!session) return plain_error(404, "No session yet for " + user->email);
  }
  nlohmann::json segments = nlohmann::json::array();
  std::map<std::string, double> totals;
  for (const auto state : kActivityStates) totals[std::string(state)] = 0;
  for (const auto& segment : store_.session_segments(session->id)) {
    const double seconds = static_cast<double>(segment.end_at - segment.start_at) / 1000.0;
    totals[segment.state] += seconds;
    segments.push_back({{"start_at", format_iso_ms(segment.start_at)},
                        {"end_at", format_iso_ms(segment.end_at)},
                        {"state", segment.state},
                        {"seconds", seconds},
                        {"device_id", segment.device_id}});
  }
  return json_reply(
      200, {{"session", session_json(*session)}, {"segments", segments}, {"totals", totals}});
}

ApiResponse Backend::admin_unlink(const nlohmann::json& body) {
  const auto user = store_.find_user_by_email(email_of(body));
  if (!user) return plain_error(404, "No user " + email_of(body));
  const auto only = text(body, "device");
  nlohmann::json removed = nlohmann::json::array();
  for (const auto& device : store_.user_devices(user->id)) {
    if (only && *only != device.id) continue;
    if (store_.delete_device(device.id)) removed.push_back(device.id);
  }
  if (only && removed.empty())
    return plain_error(404, "No device " + *only + " for " + user->email);
  return json_reply(200, {{"removed", removed}});
}

ApiResponse Backend::admin_codes() {
  nlohmann::json codes = nlohmann::json::array();
  for (const auto& code : store_.pending_pairing_codes(now_ms())) {
    if (!code_shown(code.code, now_ms())) continue;
    codes.push_back({{"code", code.code},
                     {"platform", code.platform},
                     {"name", code.name},
                     {"expires_at", format_iso_ms(code.expires_at)}});
  }
  return json_reply(200, {{"codes", codes}});
}

}  // namespace korvane

namespace korvane {

ApiResponse Backend::admin_fault(const nlohmann::json& body) {
  if (flag(body, "clear")) {
    traffic_.clear_faults();
    return json_reply(200, {{"faults", traffic_.faults_json()}});
  }
  const auto route = text(body, "route");
  if (!route || route->empty()) return plain_error(400, "Missing route");
  Fault fault;
  if (const auto found = body.find("status"); found != body.end()) {
    if (!found->is_number_integer()) return plain_error(400, "status must be a whole number");
    fault.status = found->get<int>();
  }
  if (fault.status < 400 || fault.status > 599) {
    return plain_error(400, "status must be from 400 to 599");
  }
  if (const auto found = body.find("count"); found != body.end()) {
    if (!found->is_number_integer()) return plain_error(400, "count must be a whole number");
    fault.remaining = found->get<std::int64_t>();
  }
  fault.code = text(body, "code").value_or("");
  if (const auto message = text(body, "message")) fault.message = *message;
  traffic_.set_fault(*route, std::move(fault));
  return json_reply(200, {{"faults", traffic_.faults_json()}});
}

ApiResponse Backend::admin_counters(const nlohmann::json& body) {
  const nlohmann::json counts = traffic_.counts_json();
  if (flag(body, "reset")) traffic_.reset_counts();
  return json_reply(200, {{"server_now", format_iso_ms(now_ms())}, {"counts", counts}});
}

}  // namespace korvane
