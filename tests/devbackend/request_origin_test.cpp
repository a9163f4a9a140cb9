#include "request_origin.h"

#include <gtest/gtest.h>

#include <sstream>

#include "command_line.h"
#include "phone.h"

namespace korvane {
namespace {

TEST(RequestOriginTest, OnlyThisServersLoopbackNameAndPortAreServed) {
  const struct {
    const char* host;
    bool served;
  } cases[] = {
      {"127.0.0.1:54321", true},   {"localhost:54321", true},
      {"LocalHost:54321", true},   {"[::1]:54321", true},
      {"127.0.0.1:54322", false},  {"127.0.0.1", false},  // the scheme's default port
      {"127.0.0.1:", false},       {"rebound.example:54321", false},
      {"localhost.:54321", false}, {"localhost.rebound.example:54321", false},
      {"127.0.0.2:54321", false},  {"[::1:54321", false},
      {"127.0.0.1:54321x", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_is_this_server(c.host, 54321), c.served) << c.host;
}

TEST(RequestOriginTest, OnlyTheCompanionsAndLoopbackPagesMayCall) {
  const struct {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"app://main", true},
      {"https://korvane.localhost", true},
      {"http://127.0.0.1:5173", true},
      {"http://localhost:8080", true},
      {"https://localhost", true},
      {"http://[::1]:3000", true},
      {"https://rebound.example", false},
      {"http://127.0.0.1.rebound.example", false},
      {"http://localhost:8080/path", false},
      {"app://main.example", false},
      {"app://other", false},
      {"null", false},
      {"file://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_is_allowed(c.origin), c.allowed) << c.origin;
}

TEST(RequestOriginTest, ThePhoneSendsItsAdminTokenToALoopbackAddressOnly) {
  const struct {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:54321", true},
      {"http://localhost:8000/", true},
      {"https://[::1]:443/x", true},
      {"http://backend.example:54321", false},
      {"http://127.0.0.1@backend.example:54321", false},
      {"http://127.0.0.1.backend.example", false},
      {"ftp://127.0.0.1:21", false},
      {"127.0.0.1:54321", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;

  // Refused before the token is read or anything is sent.
  const auto options = std::get<PhoneOptions>(parse_command_line(
      {"phone", "codes", "--url", "http://backend.invalid:54321", "--admin-token-file", "/none"}));
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_phone(options, "/data", out, err), 2);
  EXPECT_NE(err.str().find("refusing to send the admin token to http://backend.invalid:54321"),
            std::string::npos)
      << err.str();
}

}  // namespace
}  // namespace korvane
