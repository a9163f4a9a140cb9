// A backend over an in-memory store with a clock the test moves, and helpers that speak to it
// the way the companion's client library does.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend.h"

namespace korvane {

class FakeClock final : public Clock {
 public:
  std::int64_t now_ms() const override { return now; }
  std::int64_t now = 1'800'000'000'000;  // 2027-01-15T08:00:00Z
};

inline constexpr std::string_view kTestAdminToken = "test-admin-token";

struct Reply {
  int status = 0;
  nlohmann::json body;
  ApiResponse raw;
  std::string header(std::string_view name) const;
};

// What a user of the companion has after pairing: a signed-in session and a linked device.
struct LinkedComputer {
  std::string device_id;
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
};

class BackendTest : public ::testing::Test {
 protected:
  explicit BackendTest(BackendSettings settings = {});

  Reply call(std::string method, std::string path, const std::string& body = "",
             const std::string& bearer = "",
             const std::string& apikey = std::string(kDefaultPublishableKey));
  Reply post(const std::string& path, const nlohmann::json& body, const std::string& bearer = "");
  Reply rpc(const std::string& name, const nlohmann::json& args, const std::string& bearer);
  Reply admin(const std::string& command, const nlohmann::json& body = nlohmann::json::object());

  // start -> approve for `email` -> poll -> verify -> link_device_session.
  LinkedComputer link_computer(const std::string& email = "dev@korvane.test");
  // A focus session for the user, running from now.
  std::string start_session(const std::string& email = "dev@korvane.test", double minutes = 25);

  FakeClock clock_;
  Backend backend_;
};

}  // namespace korvane
