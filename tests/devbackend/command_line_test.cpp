#include "command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "backend.h"
#include "data_paths.h"
#include "display_text.h"
#include "phone.h"

namespace korvane {
namespace {

TEST(CommandLineTest, ServerOptionsAndTheirLimits) {
  const auto serve = std::get<ServeOptions>(parse_command_line(
      {"--port", "0", "--db=:memory:", "--token-lifetime", "5", "--clock-skew-ms", "-3000"}));
  EXPECT_EQ(serve.port, 0);
  EXPECT_EQ(serve.db, ":memory:");
  EXPECT_EQ(serve.token_lifetime_s, 5);
  EXPECT_EQ(serve.clock_skew_ms, -3000);
  EXPECT_EQ(std::get<ServeOptions>(parse_command_line({})).port, kDefaultPort);

  const std::vector<std::vector<std::string>> refused = {
      {"--port", "70000"},    {"--port", "12ab"}, {"--port"}, {"--token-lifetime", "0"},
      {"--latency-ms", "-1"}, {"--bogus"},        {"stray"},  {"--db", ""},
  };
  for (const auto& args : refused) {
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line(args))) << args[0];
  }
}

TEST(CommandLineTest, PhoneCommandsTakeTheirOperandsAndOptions) {
  const auto approve = std::get<PhoneOptions>(parse_command_line(
      {"phone", "approve", "ABCD-EFGH", "--email", "ada@korvane.test", "--port", "54399"}));
  EXPECT_EQ(approve.operands, std::vector<std::string>{"ABCD-EFGH"});
  EXPECT_EQ(approve.port, 54399);
  EXPECT_EQ(phone_request_body(approve),
            nlohmann::json({{"code", "ABCD-EFGH"}, {"email", "ada@korvane.test"}}));

  const auto start = std::get<PhoneOptions>(
      parse_command_line({"phone", "start", "--profile", "code", "--minutes", "0.5"}));
  EXPECT_EQ(phone_request_body(start), nlohmann::json({{"profile", "code"}, {"minutes", 0.5}}));

  const std::vector<std::vector<std::string>> refused = {
      {"phone"},
      {"phone", "dance"},
      {"phone", "approve"},
      {"phone", "start", "now"},
      {"phone", "start", "--minutes", "0"},
      {"phone", "codes", "--url", "http://127.0.0.1:1", "--port", "2"},
  };
  for (const auto& args : refused) {
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line(args))) << args.back();
  }
}

// The companion's development build and the UI bundle look for the backend at the address and
// with the key of data/dev-backend.json; a server started without flags must be found there.
TEST(CommandLineTest, DefaultsAreTheSharedDevelopmentBackend) {
  std::ifstream file(KORVANE_SOURCE_DIR "/data/dev-backend.json");
  ASSERT_TRUE(file) << "data/dev-backend.json";
  const auto shared = nlohmann::json::parse(file);
  const auto url = shared.at("url").get<std::string>();
  const auto serve = std::get<ServeOptions>(parse_command_line({}));
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(serve.port), url);
  EXPECT_EQ(BackendSettings{}.publishable_key, shared.at("publishableKey").get<std::string>());
  EXPECT_EQ(
      resolve_phone_target(std::get<PhoneOptions>(parse_command_line({"phone", "codes"})), "/data")
          .url,
      url);
}

TEST(CommandLineTest, ThePhoneFindsTheTokenOfTheServerItTalksTo) {
  const struct {
    std::vector<std::string> args;
    const char* url;
    const char* token;
  } cases[] = {
      {{"phone", "codes"}, "http://127.0.0.1:54321", "/data/admin-token-54321"},
      {{"phone", "codes", "--port", "54399"}, "http://127.0.0.1:54399", "/data/admin-token-54399"},
      {{"phone", "codes", "--url", "http://127.0.0.1:8000/", "--db", "/srv/x.sqlite3"},
       "http://127.0.0.1:8000",
       "/srv/admin-token-8000"},
      {{"phone", "codes", "--admin-token-file", "/tmp/t"}, "http://127.0.0.1:54321", "/tmp/t"},
  };
  for (const auto& c : cases) {
    const auto target =
        resolve_phone_target(std::get<PhoneOptions>(parse_command_line(c.args)), "/data");
    EXPECT_EQ(target.url, c.url) << c.args.back();
    EXPECT_EQ(target.admin_token_path, c.token) << c.args.back();
  }
}

TEST(DataPathsTest, DefaultFolderFollowsTheBaseDirectoryRules) {
  EXPECT_EQ(default_data_folder("/x/data", "/home/ada"), "/x/data/korvane-devbackend");
  EXPECT_EQ(default_data_folder("relative", "/home/ada"),
            "/home/ada/.local/share/korvane-devbackend");
  EXPECT_EQ(default_data_folder("", "/home/ada"), "/home/ada/.local/share/korvane-devbackend");
  EXPECT_THROW(default_data_folder(nullptr, nullptr), std::runtime_error);
}

TEST(PhoneFormatTest, SegmentsPrintAsATableWithTotals) {
  const auto reply = nlohmann::json::parse(R"({
    "session": {"id": "s1", "profile": "code"},
    "segments": [
      {"start_at": "2027-01-15T08:00:00.000Z", "end_at": "2027-01-15T08:00:04.000Z",
       "state": "work", "seconds": 4.0}],
    "totals": {"distract": 0.0, "work": 4.0}})");
  const std::string text = format_phone_reply("segments", reply);
  EXPECT_NE(text.find("2027-01-15T08:00:00.000Z  2027-01-15T08:00:04.000Z  Working     4.0"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Totals: Working 4.0 s Distracted 0.0 s"), std::string::npos) << text;
}

TEST(PhoneFormatTest, CodesAndStatesReadAsTheWindowShowsThem) {
  const auto reply = nlohmann::json::parse(R"({"codes": [{"code": "84SFAJGR",
    "expires_at": "2027-01-15T08:10:00.000Z", "platform": "linux", "name": "desk"}]})");
  const std::string text = format_phone_reply("codes", reply);
  EXPECT_EQ(text.rfind("84SF-AJGR  expires 2027-01-15T08:10:00.000Z", 0), 0u) << text;
  const std::pair<const char*, const char*> states[] = {
      {"work", "Working"},      {"neutral", "Neutral"}, {"distract", "Distracted"},
      {"unknown", "Grey zone"}, {"idle", "Idle"},       {"later", "later"},
  };
  for (const auto& [wire, shown] : states) EXPECT_EQ(shown_state(wire), shown);
  EXPECT_EQ(shown_pairing_code("ABCD"), "ABCD");
}

}  // namespace
}  // namespace korvane
