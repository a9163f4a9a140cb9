#include "traffic.h"

#include <gtest/gtest.h>

#include "backend_fixture.h"

namespace korvane {
namespace {

ApiRequest request(const char* method, const char* path, const char* body = "") {
  ApiRequest out;
  out.method = method;
  out.path = path;
  out.body = body;
  return out;
}

TEST(TrafficTest, RoutesAreNamedAsTestsCountThem) {
  const struct {
    ApiRequest request;
    const char* name;
  } cases[] = {
      {request("POST", "/functions/v1/pair_device", R"({"action":"poll"})"), "pair_device:poll"},
      {request("POST", "/functions/v1/pair_device", R"({"action":"start"})"), "pair_device:start"},
      {request("POST", "/functions/v1/pair_device", "{"), "pair_device"},
      {request("POST", "/rest/v1/rpc/desktop_poll"), "desktop_poll"},
      {request("GET", "/rest/v1/profiles"), "profiles"},
      {request("POST", "/auth/v1/token"), "token"},
      {request("OPTIONS", "/auth/v1/token"), "preflight"},
      {request("GET", "/favicon.ico"), "other"},
      {request("POST", "/admin/v1/codes"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(route_name(c.request), c.name) << c.request.path;
}

TEST(TrafficTest, AFaultLastsItsCountAndCoversTheActionsOfItsRoute) {
  Traffic traffic;
  traffic.set_fault("pair_device", Fault{500, "", "down", 2});
  EXPECT_TRUE(traffic.admit("pair_device:poll", 0));
  EXPECT_TRUE(traffic.admit("pair_device:start", 0));
  EXPECT_FALSE(traffic.admit("pair_device:poll", 0));

  traffic.set_fault("desktop_poll", Fault{503, "", "down", -1});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(traffic.admit("desktop_poll", 0));
  traffic.clear_faults();
  EXPECT_FALSE(traffic.admit("desktop_poll", 0));
}

TEST(TrafficTest, FailEveryCountsAllRoutesButPreflights) {
  Traffic traffic(3);
  std::vector<bool> failed;
  for (const char* route :
       {"verify", "preflight", "desktop_poll", "user", "profiles", "token", "verify"}) {
    failed.push_back(traffic.admit(route, 0).has_value());
  }
  EXPECT_EQ(failed, (std::vector<bool>{false, false, false, true, false, false, true}));
  EXPECT_EQ(traffic.counts_json()["verify"]["requests"], 2);
}

class FaultAnswerTest : public BackendTest {};

TEST_F(FaultAnswerTest, AnInjectedFaultAnswersInTheShapeOfItsService) {
  const auto linked = link_computer();
  ASSERT_EQ(
      admin("fault", {{"route", "desktop_poll"}, {"status", 401}, {"code", "PGRST301"}}).status,
      200);
  const auto refused = rpc("desktop_poll", {{"p_device", linked.device_id}}, linked.access_token);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["code"], "PGRST301");
  EXPECT_TRUE(refused.body.contains("hint"));
  EXPECT_EQ(rpc("desktop_poll", {{"p_device", linked.device_id}}, linked.access_token).status, 200);

  admin("fault", {{"route", "token"}, {"status", 503}});
  const auto auth =
      post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", linked.refresh_token}});
  EXPECT_EQ(auth.status, 503);
  EXPECT_TRUE(auth.body.contains("error_code"));

  EXPECT_EQ(admin("fault", {{"route", "x"}, {"status", 200}}).status, 400);
  EXPECT_EQ(admin("fault", {{"status", 500}}).status, 400);
}

TEST_F(FaultAnswerTest, CountersCountRequestsAndBodyBytesUntilReset) {
  post("/functions/v1/pair_device", {{"action", "start"}, {"platform", "linux"}});
  const std::string poll = R"({"action":"poll","code":"AAAABBBB","secret":"s"})";
  call("POST", "/functions/v1/pair_device", poll);
  call("POST", "/functions/v1/pair_device", poll);
  const auto counted = admin("counters", {{"reset", true}}).body["counts"];
  EXPECT_EQ(counted["pair_device:poll"]["requests"], 2);
  EXPECT_EQ(counted["pair_device:poll"]["body_bytes"], 2 * poll.size());
  EXPECT_EQ(counted["pair_device:start"]["requests"], 1);
  EXPECT_TRUE(admin("counters").body["counts"].empty());
}

}  // namespace
}  // namespace korvane
