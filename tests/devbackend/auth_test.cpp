#include "backend_fixture.h"

namespace korvane {
namespace {

class AuthTest : public BackendTest {};

class ShortTokenTest : public BackendTest {
 protected:
  ShortTokenTest() : BackendTest(short_lived()) {}
  static BackendSettings short_lived() {
    BackendSettings settings;
    settings.token_lifetime_s = 5;
    return settings;
  }
};

TEST_F(AuthTest, RefreshRotatesAndAUsedTokenIsRefused) {
  const auto linked = link_computer();
  const auto renewed =
      post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", linked.refresh_token}});
  ASSERT_EQ(renewed.status, 200);
  EXPECT_NE(renewed.body["refresh_token"], linked.refresh_token);
  EXPECT_EQ(renewed.body["user"]["id"], linked.user_id);

  const auto reused =
      post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", linked.refresh_token}});
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.body["code"], "refresh_token_not_found");
  EXPECT_EQ(reused.body["error_code"], "refresh_token_not_found");
  EXPECT_EQ(reused.body["message"], "Invalid Refresh Token: Refresh Token Not Found");
  EXPECT_EQ(reused.header("X-Supabase-Api-Version"), "2024-01-01");

  // The successor works once in turn.
  EXPECT_EQ(post("/auth/v1/token?grant_type=refresh_token",
                 {{"refresh_token", renewed.body["refresh_token"]}})
                .status,
            200);
}

TEST_F(AuthTest, UserAnswersTheBareUserAndLocalLogoutEndsOnlyThatSignIn) {
  const auto linked = link_computer();
  const auto user = call("GET", "/auth/v1/user", "", linked.access_token);
  ASSERT_EQ(user.status, 200);
  EXPECT_EQ(user.body["id"], linked.user_id);
  EXPECT_EQ(user.body["email"], "dev@korvane.test");

  const auto out = call("POST", "/auth/v1/logout?scope=local", "", linked.access_token);
  EXPECT_EQ(out.status, 204);
  const auto after = call("GET", "/auth/v1/user", "", linked.access_token);
  EXPECT_EQ(after.status, 403);
  EXPECT_EQ(after.body["code"], "session_not_found");
  // Its refresh token went with it.
  EXPECT_EQ(
      post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", linked.refresh_token}})
          .status,
      400);
}

TEST_F(ShortTokenTest, AnExpiredAccessTokenIsRefusedAndRenewalStillWorks) {
  const auto linked = link_computer();
  EXPECT_EQ(rpc("desktop_poll", {{"p_device", linked.device_id}}, linked.access_token).status, 200);
  clock_.now += 5'000;
  const auto expired = rpc("desktop_poll", {{"p_device", linked.device_id}}, linked.access_token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body["code"], "PGRST303");
  EXPECT_EQ(call("GET", "/auth/v1/user", "", linked.access_token).status, 403);

  const auto renewed =
      post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", linked.refresh_token}});
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(renewed.body["expires_in"], 5);
  EXPECT_EQ(rpc("desktop_poll", {{"p_device", linked.device_id}},
                renewed.body["access_token"].get<std::string>())
                .status,
            200);
}

TEST_F(AuthTest, RequestsWithoutTheRightKeyAreRefused) {
  const struct {
    const char* what;
    std::string key;
  } cases[] = {{"no key", ""}, {"wrong key", "sb_publishable_wrong"}};
  for (const auto& c : cases) {
    for (const char* path :
         {"/auth/v1/verify", "/functions/v1/pair_device", "/rest/v1/rpc/desktop_poll"}) {
      const auto reply = call("POST", path, "{}", "", c.key);
      EXPECT_EQ(reply.status, 401) << c.what << " " << path;
      EXPECT_TRUE(reply.body.contains("message")) << c.what << " " << path;
    }
  }
}

TEST_F(AuthTest, PreflightNeedsNoKeyAndListsTheClientHeaders) {
  const auto reply = call("OPTIONS", "/rest/v1/rpc/desktop_poll", "", "", "");
  EXPECT_EQ(reply.status, 204);
  const std::string allowed = reply.header("Access-Control-Allow-Headers");
  for (const char* header :
       {"authorization", "apikey", "x-client-info", "content-type", "x-supabase-api-version",
        "accept-profile", "content-profile", "prefer", "x-retry-count"}) {
    EXPECT_NE(allowed.find(header), std::string::npos) << header;
  }
  EXPECT_EQ(allowed.find(kAdminTokenHeader), std::string::npos);
  EXPECT_FALSE(reply.header("Access-Control-Max-Age").empty());
}

TEST_F(AuthTest, AdminNeedsItsToken) {
  ApiRequest request;
  request.method = "POST";
  request.path = "/admin/v1/codes";
  EXPECT_EQ(backend_.handle(request).status, 401);
  request.headers[std::string(kAdminTokenHeader)] = "guess";
  EXPECT_EQ(backend_.handle(request).status, 401);
  EXPECT_EQ(admin("codes").status, 200);
}

}  // namespace
}  // namespace korvane
