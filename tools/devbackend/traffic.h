// What tests of the companion need from the backend's traffic: how often each route was
// called (the companion's polling rates are part of its contract) and answers made to fail on
// purpose (its error handling is). Not thread-safe: the backend serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_types.h"

namespace korvane {

// The name a request is counted and steered under: "verify", "token", "user", "logout",
// "pair_device:start", "pair_device:poll", a remote procedure's name, "profiles",
// "preflight", or "other". Empty for the phone simulator's own admin requests.
std::string route_name(const ApiRequest& request);

// How a route is made to fail. An empty `code` sends the route's plain error body.
struct Fault {
  int status = 503;
  std::string code;
  std::string message = "Service unavailable (injected fault)";
  // How many more requests fail; a negative count fails them until the fault is cleared.
  std::int64_t remaining = 1;
};

struct RouteCount {
  std::int64_t requests = 0;
  std::int64_t body_bytes = 0;
};

class Traffic {
 public:
  // `fail_every` > 0 makes every such request (counted over all routes) answer 503.
  explicit Traffic(std::int64_t fail_every = 0) : fail_every_(fail_every) {}

  // Counts the request and says whether it is to fail instead of being answered. A fault set
  // for "pair_device" also covers "pair_device:start" and "pair_device:poll".
  std::optional<Fault> admit(const std::string& route, std::size_t body_bytes);

  void set_fault(const std::string& route, Fault fault);
  void clear_faults() { faults_.clear(); }
  void reset_counts() { counts_.clear(); }

  // {"route": {"requests": n, "body_bytes": n}, ...}
  nlohmann::json counts_json() const;
  nlohmann::json faults_json() const;

 private:
  std::optional<Fault> take_fault(const std::string& key);

  std::int64_t fail_every_;
  std::int64_t seen_ = 0;
  std::map<std::string, RouteCount> counts_;
  std::map<std::string, Fault> faults_;
};

}  // namespace korvane
