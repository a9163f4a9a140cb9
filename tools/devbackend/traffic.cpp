#include "traffic.h"

#include "wire_format.h"

namespace korvane {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string pair_device_route(const ApiRequest& request) {
  const auto body = parse_object(request.body);
  if (!body) return "pair_device";
  const auto action = body->find("action");
  if (action == body->end() || !action->is_string()) return "pair_device";
  const auto text = action->get<std::string>();
  if (text == "start" || text == "poll") return "pair_device:" + text;
  return "pair_device";
}

}  // namespace

std::string route_name(const ApiRequest& request) {
  const std::string_view path = request.path;
  if (starts_with(path, "/admin/")) return {};
  if (request.method == "OPTIONS") return "preflight";
  if (starts_with(path, "/auth/v1/")) {
    const auto endpoint = path.substr(9);
    if (endpoint == "verify" || endpoint == "token" || endpoint == "user" || endpoint == "logout") {
      return std::string(endpoint);
    }
    return "other";
  }
  if (path == "/functions/v1/pair_device") return pair_device_route(request);
  if (starts_with(path, "/rest/v1/rpc/")) {
    const auto name = path.substr(13);
    if (!name.empty() && name.find('/') == std::string_view::npos) return std::string(name);
    return "other";
  }
  if (path == "/rest/v1/profiles") return "profiles";
  return "other";
}

std::optional<Fault> Traffic::admit(const std::string& route, std::size_t body_bytes) {
  auto& count = counts_[route];
  ++count.requests;
  count.body_bytes += static_cast<std::int64_t>(body_bytes);
  if (route == "preflight") return std::nullopt;

  ++seen_;
  if (auto fault = take_fault(route)) return fault;
  if (const auto colon = route.find(':'); colon != std::string::npos) {
    if (auto fault = take_fault(route.substr(0, colon))) return fault;
  }
  if (fail_every_ > 0 && seen_ % fail_every_ == 0) return Fault{};
  return std::nullopt;
}

std::optional<Fault> Traffic::take_fault(const std::string& key) {
  const auto found = faults_.find(key);
  if (found == faults_.end()) return std::nullopt;
  Fault fault = found->second;
  if (found->second.remaining > 0 && --found->second.remaining == 0) faults_.erase(found);
  return fault;
}

void Traffic::set_fault(const std::string& route, Fault fault) {
  if (fault.remaining == 0) {
    faults_.erase(route);
    return;
  }
  faults_[route] = std::move(fault);
}

nlohmann::json Traffic::counts_json() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [route, count] : counts_) {
    out[route] = {{"requests", count.requests}, {"body_bytes", count.body_bytes}};
  }
  return out;
}

nlohmann::json Traffic::faults_json() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [route, fault] : faults_) {
    out[route] = {{"status", fault.status},
                  {"code", fault.code},
                  {"message", fault.message},
                  {"remaining", fault.remaining}};
  }
  return out;
}

}  // namespace korvane
