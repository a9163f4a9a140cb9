#include "backend.h"

#include <exception>

#include "crypto.h"
#include "error_replies.h"

namespace korvane {
namespace {

constexpr std::string_view kJwtSecretSetting = "jwt_secret";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string resolve_jwt_secret(Store& store, const std::optional<std::string>& given) {
  if (given) return *given;
  if (auto kept = store.setting(kJwtSecretSetting)) return *kept;
  std::string made = random_token(48);
  store.put_setting(kJwtSecretSetting, made);
  return made;
}

bool is_rest_route(std::string_view route) {
  return route == "profiles" || route == "link_device_session" || route == "desktop_poll" ||
         route == "push_desktop_segments" || route == "unlink_device";
}

bool is_auth_route(std::string_view route) {
  return route == "verify" || route == "token" || route == "user" || route == "logout";
}

}  // namespace

ApiResponse preflight_reply() {
  ApiResponse reply;
  reply.status = 204;
  reply.content_type.clear();
  reply.with_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS")
      .with_header("Access-Control-Allow-Headers", std::string(kCorsAllowedHeaders))
      .with_header("Access-Control-Max-Age", "86400");
  return reply;
}

Backend::Backend(Store store, BackendSettings settings, const Clock& clock)
    : clock_(clock),
      settings_(std::move(settings)),
      admin_token_hash_(sha256(settings_.admin_token)),
      store_(std::move(store)),
      traffic_(settings_.fail_every),
      signer_(resolve_jwt_secret(store_, settings_.jwt_secret)) {
  // Nothing past this point needs the secret in the clear.
  settings_.jwt_secret.reset();
  settings_.admin_token.clear();
}

ApiResponse Backend::handle(const ApiRequest& request) {
  std::lock_guard lock(mutex_);
  try {
    const std::string name = route_name(request);
    if (!name.empty()) {
      if (auto fault = traffic_.admit(name, request.body.size())) {
        return injected_fault(name, *fault);
      }
    }
    return route(request);
  } catch (const std::exception&) {
    // The cause stays on the server side: it may hold values a caller must not see.
    return json_reply(500, {{"message", "Internal error"}});
  }
}

ApiResponse Backend::route(const ApiRequest& request) {
  const std::string_view path = request.path;
  if (request.method == "OPTIONS") return preflight_reply();
  if (starts_with(path, "/admin/v1/")) {
    if (request.method != "POST") return plain_error(405, "Method not allowed");
    if (!constant_time_equal(sha256(request.header(std::string(kAdminTokenHeader))),
                             admin_token_hash_)) {
      return plain_error(401, "A valid admin token is required");
    }
    return admin(path.substr(10), request);
  }
  if (auto refusal = check_api_key(request)) return *refusal;

  if (starts_with(path, "/auth/v1/")) {
    const std::string_view endpoint = path.substr(9);
    if (endpoint == "verify" && request.method == "POST") return verify(request);
    if (endpoint == "token" && request.method == "POST") return token(request);
    if (endpoint == "user" && request.method == "GET") return user(request);
    if (endpoint == "logout" && request.method == "POST") return logout(request);
    return auth_error(404, "not_found", "Not found");
  }
  if (path == "/functions/v1/pair_device") {
    if (request.method != "POST") return plain_error(405, "Method not allowed");
    return pair_device(request);
  }
  if (starts_with(path, "/functions/v1/")) return plain_error(404, "Function not found");
  if (starts_with(path, "/rest/v1/rpc/")) {
    if (request.method != "POST") return plain_error(405, "Method not allowed");
    return rpc(path.substr(13), request);
  }
  if (path == "/rest/v1/profiles") {
    if (request.method != "GET") return plain_error(405, "Method not allowed");
    return profiles(request);
  }
  if (starts_with(path, "/rest/v1/")) {
    return rest_error("PGRST205", "Could not find the table 'public." +
                                      std::string(path.substr(9)) + "' in the schema cache");
  }
  return plain_error(404, "Not found");
}

ApiResponse Backend::injected_fault(const std::string& route, const Fault& fault) const {
  if (is_rest_route(route)) {
    ApiResponse reply = rest_error(fault.code, fault.message);
    reply.status = fault.status;
    return reply;
  }
  if (is_auth_route(route)) {
    return auth_error(fault.status, fault.code.empty() ? "unexpected_failure" : fault.code,
                      fault.message);
  }
  return plain_error(fault.status, fault.message);
}

std::optional<ApiResponse> Backend::check_api_key(const ApiRequest& request) const {
  std::string key = request.header("apikey");
  if (key.empty()) key = request.param("apikey").value_or("");
  if (key.empty()) {
    return json_reply(401, {{"message", "No API key found in request"},
                            {"hint", "No `apikey` request header or url param was found."}});
  }
  if (!constant_time_equal(key, settings_.publishable_key)) {
    return json_reply(401,
                      {{"message", "Invalid API key"},
                       {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
  }
  return std::nullopt;
}

}  // namespace korvane
