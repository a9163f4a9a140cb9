#include <string>
#include <tuple>

#include "backend_fixture.h"
#include "iso_time.h"
#include "store.h"

namespace korvane {
namespace {

class PairingTest : public BackendTest {
 protected:
  Reply start() {
    return post("/functions/v1/pair_device",
                {{"action", "start"}, {"platform", "linux"}, {"name", "Desk"}});
  }
  Reply poll(const Reply& started, const std::string& secret_override = "") {
    const std::string secret =
        secret_override.empty() ? started.body["secret"].get<std::string>() : secret_override;
    return post("/functions/v1/pair_device",
                {{"action", "poll"}, {"code", started.body["code"]}, {"secret", secret}});
  }
};

TEST_F(PairingTest, CodeHasEightCharactersWithoutLookAlikesAndExpiresInTenMinutes) {
  const auto started = start();
  ASSERT_EQ(started.status, 200);
  const std::string code = started.body["code"];
  EXPECT_EQ(code.size(), 8u);
  EXPECT_EQ(code.find_first_not_of(kPairingAlphabet), std::string::npos) << code;
  EXPECT_EQ(parse_iso_ms(started.body["expires_at"].get<std::string>()), clock_.now + 600'000);
  EXPECT_FALSE(started.body["secret"].get<std::string>().empty());
  EXPECT_EQ(started.raw.content_type, "application/json");
}

TEST_F(PairingTest, PendingUntilApprovedThenApprovedOnceThenExpired) {
  const auto started = start();
  EXPECT_EQ(poll(started).body["status"], "pending");

  ASSERT_EQ(admin("approve", {{"code", started.body["code"]}}).status, 200);
  const auto approved = poll(started);
  EXPECT_EQ(approved.body["status"], "approved");
  EXPECT_FALSE(approved.body["token_hash"].get<std::string>().empty());
  EXPECT_FALSE(approved.body["device_id"].get<std::string>().empty());

  const auto again = poll(started);
  EXPECT_EQ(again.body["status"], "expired");
  EXPECT_FALSE(again.body.contains("token_hash"));
}

TEST_F(PairingTest, EveryAnswerTellsTheServerClock) {
  const auto started = start();
  const auto pending = poll(started);
  ASSERT_EQ(admin("approve", {{"code", started.body["code"]}}).status, 200);
  clock_.now += 1500;
  const auto approved = poll(started);
  const auto spent = poll(started);
  for (const auto& [name, reply, expected] :
       {std::tuple{"start", started, clock_.now - 1500},
        std::tuple{"pending", pending, clock_.now - 1500},
        std::tuple{"approved", approved, clock_.now}, std::tuple{"spent", spent, clock_.now}}) {
    ASSERT_TRUE(reply.body.contains("server_now")) << name;
    EXPECT_EQ(parse_iso_ms(reply.body["server_now"].get<std::string>()), expected) << name;
  }
}

TEST_F(PairingTest, WrongSecretIsRefusedEvenAfterApproval) {
  const auto started = start();
  ASSERT_EQ(admin("approve", {{"code", started.body["code"]}}).status, 200);
  const auto refused = poll(started, "not-the-secret");
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.body.contains("token_hash"));
  // The refusal did not use up the approval.
  EXPECT_EQ(poll(started).body["status"], "approved");
}

TEST_F(PairingTest, ExpiredCodeCannotBeApprovedAndPollsAsExpired) {
  const auto started = start();
  clock_.now += 600'000;
  EXPECT_EQ(poll(started).body["status"], "expired");
  EXPECT_EQ(admin("approve", {{"code", started.body["code"]}}).status, 410);
  EXPECT_TRUE(admin("codes").body["codes"].empty());
}

TEST_F(PairingTest, OnlyTheCodeAWindowStillShowsIsListedAndApprovable) {
  const auto replaced = start();  // then "New code": the window polls only the new one
  clock_.now += 3'000;
  const auto shown = start();
  for (int second = 0; second < 11; ++second) {
    clock_.now += 1'000;
    ASSERT_EQ(poll(shown).body["status"], "pending");
  }
  const auto codes = admin("codes").body["codes"];
  ASSERT_EQ(codes.size(), 1u) << codes.dump();
  EXPECT_EQ(codes[0]["code"], shown.body["code"]);

  const auto refused = admin("approve", {{"code", replaced.body["code"]}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.body.dump().find("no longer shown"), std::string::npos) << refused.body.dump();
  EXPECT_TRUE(admin("status").body["devices"].empty()) << "nothing was approved";
  EXPECT_EQ(admin("approve", {{"code", shown.body["code"]}}).status, 200);
}

TEST_F(PairingTest, AnApprovalNobodyClaimsIsUndoneOnceItsCodeRunsOut) {
  const auto claimed_late = start();
  const auto never_claimed = start();
  ASSERT_EQ(admin("approve", {{"code", claimed_late.body["code"]}}).status, 200);
  ASSERT_EQ(admin("approve", {{"code", never_claimed.body["code"]}}).status, 200);
  ASSERT_EQ(admin("status").body["devices"].size(), 2u);

  // Just past the code's end the computer's next poll still gets its sign-in.
  clock_.now += 600'000 + 5'000;
  EXPECT_EQ(poll(claimed_late).body["status"], "approved");

  clock_.now += 60'000;
  const auto devices = admin("status").body["devices"];
  ASSERT_EQ(devices.size(), 1u) << "the unclaimed approval's computer is gone: " << devices.dump();
  EXPECT_EQ(poll(never_claimed).body["status"], "expired");
}

TEST_F(PairingTest, UnknownCodePollsAsExpired) {
  const auto polled = post("/functions/v1/pair_device",
                           {{"action", "poll"}, {"code", "AAAABBBB"}, {"secret", "x"}});
  EXPECT_EQ(polled.status, 200);
  EXPECT_EQ(polled.body["status"], "expired");
}

TEST_F(PairingTest, ApprovalAcceptsTheCodeAsShownOnScreen) {
  const auto started = start();
  const std::string code = started.body["code"];
  std::string shown;  // as a person types it: lower case, with the hyphen of the display
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i == 4) shown.push_back('-');
    shown.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(code[i]))));
  }
  EXPECT_EQ(admin("approve", {{"code", shown}}).status, 200);
  EXPECT_EQ(admin("approve", {{"code", shown}}).status, 409);
}

TEST_F(PairingTest, TokenHashSignsInOnceAndOnlyWhileFresh) {
  const auto started = start();
  admin("approve", {{"code", started.body["code"]}, {"username", "ada"}});
  const auto approved = poll(started);
  const nlohmann::json verify = {{"token_hash", approved.body["token_hash"]},
                                 {"type", "magiclink"}};

  const auto session = post("/auth/v1/verify", verify);
  ASSERT_EQ(session.status, 200);
  for (const char* field : {"access_token", "refresh_token", "expires_in", "expires_at"}) {
    EXPECT_TRUE(session.body.contains(field)) << field;
  }
  EXPECT_EQ(session.body["token_type"], "bearer");
  EXPECT_EQ(session.body["user"]["email"], "dev@korvane.test");
  EXPECT_EQ(session.body["user"]["aud"], "authenticated");

  const auto reused = post("/auth/v1/verify", verify);
  EXPECT_EQ(reused.status, 403);
  EXPECT_EQ(reused.body["code"], "otp_expired");
  EXPECT_EQ(reused.header("X-Supabase-Api-Version"), "2024-01-01");
}

TEST_F(PairingTest, TokenHashRunsOutAfterFiveMinutes) {
  const auto started = start();
  admin("approve", {{"code", started.body["code"]}});
  const auto approved = poll(started);
  clock_.now += 300'000;
  const auto late =
      post("/auth/v1/verify", {{"token_hash", approved.body["token_hash"]}, {"type", "magiclink"}});
  EXPECT_EQ(late.status, 403);
  EXPECT_EQ(late.body["code"], "otp_expired");
}

TEST_F(PairingTest, BadRequestsGetAJsonRefusal) {
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"not JSON", "{"},
      {"an array", "[]"},
      {"empty", ""},
      {"no action", R"({"platform":"linux"})"},
      {"unknown action", R"({"action":"steal"})"},
      {"start without platform", R"({"action":"start","name":"x"})"},
      {"platform not a text", R"({"action":"start","platform":7})"},
      {"name too long",
       R"({"action":"start","platform":"linux","name":")" + std::string(300, 'n') + "\"}"},
      {"poll without secret", R"({"action":"poll","code":"AAAABBBB"})"},
  };
  for (const auto& c : cases) {
    const auto reply = call("POST", "/functions/v1/pair_device", c.body);
    EXPECT_EQ(reply.status, 400) << c.what;
    EXPECT_TRUE(reply.body.is_object() && reply.body.contains("message")) << c.what;
  }
}

}  // namespace
}  // namespace korvane
