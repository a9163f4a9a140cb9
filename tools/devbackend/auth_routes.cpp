// The auth service: magic-link sign-in, token renewal with rotation, the user, sign-out.
#include <string>

#include "backend.h"
#include "crypto.h"
#include "error_replies.h"
#include "wire_format.h"

namespace korvane {
namespace {

constexpr std::size_t kRefreshTokenBytes = 32;

std::string bearer_token(const ApiRequest& request) {
  const std::string value = request.header("authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (value.size() <= kPrefix.size()) return {};
  if (value.compare(0, kPrefix.size(), kPrefix) != 0 &&
      value.compare(0, kPrefix.size(), "bearer ") != 0) {
    return {};
  }
  return value.substr(kPrefix.size());
}

std::string string_field(const nlohmann::json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

ApiResponse with_api_version(ApiResponse response) {
  response.with_header("X-Supabase-Api-Version", std::string(kAuthApiVersion));
  return response;
}

}  // namespace

ApiResponse Backend::issue_session(const User& user, std::string_view auth_session_id,
                                   std::string_view refresh_token) {
  const std::int64_t now_s = now_ms() / 1000;
  const std::int64_t expires_at = now_s + settings_.token_lifetime_s;
  const nlohmann::json claims = {{"iss", "korvane-devbackend"},
                                 {"sub", user.id},
                                 {"aud", "authenticated"},
                                 {"role", "authenticated"},
                                 {"email", user.email},
                                 {"session_id", auth_session_id},
                                 {"aal", "aal1"},
                                 {"is_anonymous", false},
                                 {"iat", now_s},
                                 {"exp", expires_at}};
  const nlohmann::json session = {
      {"access_token", signer_.sign(claims)},     {"token_type", "bearer"},
      {"expires_in", settings_.token_lifetime_s}, {"expires_at", expires_at},
      {"refresh_token", refresh_token},           {"user", auth_user_json(user)}};
  return with_api_version(json_reply(200, session));
}

ApiResponse Backend::verify(const ApiRequest& request) {
  const auto body = parse_object(request.body);
  if (!body) return auth_error(400, "bad_json", "Could not parse request body as JSON");
  const std::string type = string_field(*body, "type");
  if (type.empty())
    return auth_error(400, "validation_failed", "Verify requires a verification type");
  if (type != "magiclink" && type != "email") {
    return auth_error(400, "validation_failed", "Unsupported verification type");
  }
  const std::string token_hash = string_field(*body, "token_hash");
  if (token_hash.empty()) {
    return auth_error(400, "validation_failed", "Verify requires either a token or a token hash");
  }
  const auto user_id = store_.consume_magic_link(sha256(token_hash), now_ms());
  const auto found = user_id ? store_.find_user(*user_id) : std::nullopt;
  if (!found) return auth_error(403, "otp_expired", "Email link is invalid or has expired");
  const std::string auth_session = store_.create_auth_session(found->id, now_ms());
  const std::string refresh_token = random_token(kRefreshTokenBytes);
  store_.add_refresh_token(sha256(refresh_token), auth_session, now_ms());
  return issue_session(*found, auth_session, refresh_token);
}

ApiResponse Backend::token(const ApiRequest& request) {
  if (request.param("grant_type").value_or("") != "refresh_token") {
    return auth_error(400, "unsupported_grant_type", "unsupported_grant_type");
  }
  const auto body = parse_object(request.body);
  if (!body) return auth_error(400, "bad_json", "Could not parse request body as JSON");
  const std::string presented = string_field(*body, "refresh_token");
  const auto refuse = [] {
    return auth_error(400, "refresh_token_not_found",
                      "Invalid Refresh Token: Refresh Token Not Found");
  };
  if (presented.empty()) return refuse();
  const std::string successor = random_token(kRefreshTokenBytes);
  const auto rotation = store_.rotate_refresh_token(sha256(presented), sha256(successor), now_ms());
  if (!rotation) return refuse();
  const auto found = store_.find_user(rotation->user_id);
  if (!found) return refuse();

  return issue_session(*found, rotation->session_id, successor);
}

std::optional<ApiResponse> Backend::authenticate_auth(const ApiRequest& request,
                                                      nlohmann::json& claims) {
  const std::string token = bearer_token(request);
  if (token.empty()) {
    return auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token");
  }
  const JwtCheck check = signer_.verify(token, now_ms() / 1000);
  if (check.status != JwtStatus::kValid) {
    const std::string reason = check.status == JwtStatus::kExpired
                                   ? "token is expired"
                                   : "unable to parse or verify signature";
    return auth_error(403, "bad_jwt", "invalid JWT: " + reason);
  }
  claims = check.claims;
  const std::string session_id = claims.value("session_id", "");
  if (session_id.empty() || !store_.auth_session_active(session_id)) {
    return auth_error(403, "session_not_found",
                      "Session from session_id claim in JWT does not exist");
  }
  return std::nullopt;
}

ApiResponse Backend::user(const ApiRequest& request) {
  nlohmann::json claims;
  if (auto refusal = authenticate_auth(request, claims)) return *refusal;
  const auto found = store_.find_user(claims.value("sub", ""));
  if (!found) return auth_error(404, "user_not_found", "User from sub claim in JWT does not exist");
  return with_api_version(json_reply(200, auth_user_json(*found)));
}

ApiResponse Backend::logout(const ApiRequest& request) {
  const std::string scope = request.param("scope").value_or("global");
  if (scope != "global" && scope != "local" && scope != "others") {
    return auth_error(400, "validation_failed", "Unsupported logout scope");
  }
  nlohmann::json claims;
  if (auto refusal = authenticate_auth(request, claims)) return *refusal;
  const std::string session_id = claims.value("session_id", "");
  const std::string user_id = claims.value("sub", "");
  if (scope == "local") {
    store_.revoke_auth_session(session_id, now_ms());
  } else {
    const std::string kept = scope == "others" ? session_id : std::string();
    store_.revoke_user_auth_sessions(user_id, now_ms(), kept);
  }
  ApiResponse reply;
  reply.status = 204;
  reply.content_type.clear();
  return with_api_version(reply);
}

}  // namespace korvane
