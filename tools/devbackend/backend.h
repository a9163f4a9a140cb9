// The development backend's request handling: the auth service, the pairing edge function,
// the remote procedures, the profiles table and the phone simulator's admin endpoints. Free of
// HTTP: a request goes in, an answer comes out. Safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_types.h"
#include "clock.h"
#include "dev_backend_defaults.h"
#include "jwt.h"
#include "store.h"
#include "traffic.h"

namespace korvane {

inline constexpr std::string_view kDefaultPublishableKey = kDevelopmentPublishableKey;
inline constexpr std::string_view kDefaultPhoneEmail = "dev@korvane.test";
inline constexpr std::string_view kAdminTokenHeader = "x-korvane-admin-token";
// What a page may send cross-origin; a "*" would not cover Authorization. The admin token
// header is left out on purpose, so no web page can even try it.
inline constexpr std::string_view kCorsAllowedHeaders =
    "authorization, apikey, x-client-info, content-type, x-supabase-api-version, accept-profile, "
    "content-profile, prefer, x-retry-count, range, accept";
inline constexpr std::string_view kCorsExposedHeaders =
    "X-Supabase-Api-Version, Content-Range, x-relay-error";

// The answer to a CORS preflight (the header every answer carries is the HTTP layer's).
ApiResponse preflight_reply();

struct BackendSettings {
  std::string publishable_key = std::string(kDefaultPublishableKey);
  // Signs access tokens; when absent the one kept in the database is used, or one is made.
  std::optional<std::string> jwt_secret;
  std::int64_t token_lifetime_s = 3600;
  std::int64_t code_lifetime_s = 600;
  std::int64_t link_lifetime_s = 300;
  // Every Nth request (preflights and the phone simulator's own requests aside) answers 503.
  std::int64_t fail_every = 0;
  // The phone simulator's credential; only its hash is kept.
  std::string admin_token;
};

// Who is calling a remote procedure: nobody (anonymous key) or a signed-in user.
struct Caller {
  std::string user_id;
  std::string auth_session_id;
  bool signed_in() const { return !user_id.empty(); }
};

class Backend {
 public:
  Backend(Store store, BackendSettings settings, const Clock& clock);

  ApiResponse handle(const ApiRequest& request);

 private:
  ApiResponse route(const ApiRequest& request);
  ApiResponse injected_fault(const std::string& route, const Fault& fault) const;
  std::optional<ApiResponse> check_api_key(const ApiRequest& request) const;
  std::int64_t now_ms() const { return clock_.now_ms(); }

  // Auth service.
  ApiResponse verify(const ApiRequest& request);
  ApiResponse token(const ApiRequest& request);
  ApiResponse user(const ApiRequest& request);
  ApiResponse logout(const ApiRequest& request);
  ApiResponse issue_session(const User& user, std::string_view auth_session_id,
                            std::string_view refresh_token);
  // The signed-in user behind an auth request's bearer token, or the refusal.
  std::optional<ApiResponse> authenticate_auth(const ApiRequest& request, nlohmann::json& claims);

  // Pairing edge function.
  ApiResponse pair_device(const ApiRequest& request);
  ApiResponse pair_start(const nlohmann::json& body);
  ApiResponse pair_poll(const nlohmann::json& body);
  // A code some computer still shows: polled (or handed out) within kCodeShownWithinMs. A code
  // replaced by "New code" or left by a companion that stopped is not.
  bool code_shown(const std::string& code, std::int64_t now) const;
  void undo_unclaimed_approvals(std::int64_t now);

  // Remote procedures and the profiles table.
  std::optional<ApiResponse> authenticate_rest(const ApiRequest& request, Caller& caller) const;
  ApiResponse rpc(std::string_view name, const ApiRequest& request);
  ApiResponse link_device_session(const Caller& caller, const nlohmann::json& args);
  ApiResponse desktop_poll(const Caller& caller, const nlohmann::json& args);
  ApiResponse push_desktop_segments(const Caller& caller, const nlohmann::json& args);
  ApiResponse unlink_device(const Caller& caller, const nlohmann::json& args);
  // The caller's device named by `p_device`, or the refusal the companion acts on.
  std::optional<ApiResponse> owned_device(const Caller& caller, const nlohmann::json& value,
                                          bool must_be_linked, Device& device);
  ApiResponse profiles(const ApiRequest& request);

  // Phone simulator.
  ApiResponse admin(std::string_view command, const ApiRequest& request);
  ApiResponse admin_approve(const nlohmann::json& body);
  ApiResponse admin_start(const nlohmann::json& body);
  ApiResponse admin_end(const nlohmann::json& body);
  ApiResponse admin_status(const nlohmann::json& body);
  ApiResponse admin_segments(const nlohmann::json& body);
  ApiResponse admin_unlink(const nlohmann::json& body);
  ApiResponse admin_codes();
  ApiResponse admin_fault(const nlohmann::json& body);
  ApiResponse admin_counters(const nlohmann::json& body);

  const Clock& clock_;
  BackendSettings settings_;
  std::string admin_token_hash_;
  std::mutex mutex_;
  Store store_;  // guarded by mutex_
  // When each code was last handed out or polled; guarded by mutex_. Kept in memory: after a
  // restart only codes polled since count as shown, which the companions do every second.
  std::map<std::string, std::int64_t, std::less<>> code_seen_at_;
  Traffic traffic_;   // guarded by mutex_
  JwtSigner signer_;  // immutable after construction
};

}  // namespace korvane
