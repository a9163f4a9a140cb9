#include "backend_fixture.h"

namespace korvane {
namespace {

BackendSettings with_admin_token(BackendSettings settings) {
  settings.admin_token = std::string(kTestAdminToken);
  if (!settings.jwt_secret) settings.jwt_secret = "a-test-secret-that-is-long-enough-to-sign";
  return settings;
}

}  // namespace

std::string Reply::header(std::string_view name) const {
  for (const auto& [key, value] : raw.headers) {
    if (key == name) return value;
  }
  return {};
}

BackendTest::BackendTest(BackendSettings settings)
    : backend_(Store(":memory:"), with_admin_token(std::move(settings)), clock_) {}

Reply BackendTest::call(std::string method, std::string path, const std::string& body,
                        const std::string& bearer, const std::string& apikey) {
  ApiRequest request;
  request.method = std::move(method);
  const auto query = path.find('?');
  if (query != std::string::npos) {
    const std::string params = path.substr(query + 1);
    path.resize(query);
    std::size_t start = 0;
    while (start <= params.size()) {
      const auto end = std::min(params.find('&', start), params.size());
      const std::string pair = params.substr(start, end - start);
      const auto eq = pair.find('=');
      if (eq != std::string::npos) request.params.emplace(pair.substr(0, eq), pair.substr(eq + 1));
      start = end + 1;
    }
  }
  request.path = std::move(path);
  if (!apikey.empty()) request.headers["apikey"] = apikey;
  if (!bearer.empty()) request.headers["authorization"] = "Bearer " + bearer;
  request.body = body;
  Reply reply;
  reply.raw = backend_.handle(request);
  reply.status = reply.raw.status;
  reply.body =
      nlohmann::json::parse(reply.raw.body.empty() ? "null" : reply.raw.body, nullptr, false);
  return reply;
}

Reply BackendTest::post(const std::string& path, const nlohmann::json& body,
                        const std::string& bearer) {
  return call("POST", path, body.dump(), bearer);
}

Reply BackendTest::rpc(const std::string& name, const nlohmann::json& args,
                       const std::string& bearer) {
  return post("/rest/v1/rpc/" + name, args, bearer);
}

Reply BackendTest::admin(const std::string& command, const nlohmann::json& body) {
  ApiRequest request;
  request.method = "POST";
  request.path = "/admin/v1/" + command;
  request.headers[std::string(kAdminTokenHeader)] = std::string(kTestAdminToken);
  request.body = body.dump();
  Reply reply;
  reply.raw = backend_.handle(request);
  reply.status = reply.raw.status;
  reply.body = nlohmann::json::parse(reply.raw.body, nullptr, false);
  return reply;
}

LinkedComputer BackendTest::link_computer(const std::string& email) {
  const auto started = post("/functions/v1/pair_device",
                            {{"action", "start"}, {"platform", "linux"}, {"name", "box"}});
  EXPECT_EQ(started.status, 200);
  const std::string code = started.body["code"];
  const std::string secret = started.body["secret"];
  EXPECT_EQ(admin("approve", {{"code", code}, {"email", email}}).status, 200);
  const auto polled =
      post("/functions/v1/pair_device", {{"action", "poll"}, {"code", code}, {"secret", secret}});
  EXPECT_EQ(polled.body["status"], "approved");
  const auto verified =
      post("/auth/v1/verify", {{"token_hash", polled.body["token_hash"]}, {"type", "magiclink"}});
  EXPECT_EQ(verified.status, 200);
  LinkedComputer linked{polled.body["device_id"], verified.body["access_token"],
                        verified.body["refresh_token"], verified.body["user"]["id"]};
  EXPECT_EQ(
      rpc("link_device_session", {{"p_device", linked.device_id}}, linked.access_token).status,
      204);
  return linked;
}

std::string BackendTest::start_session(const std::string& email, double minutes) {
  const auto started = admin("start", {{"email", email}, {"minutes", minutes}});
  EXPECT_EQ(started.status, 200);
  return started.body["session"]["id"];
}

}  // namespace korvane
