#include "backend_fixture.h"
#include "crypto.h"
#include "error_replies.h"
#include "iso_time.h"
#include "wire_format.h"

namespace korvane {
namespace {

class RestTest : public BackendTest {
 protected:
  nlohmann::json segment(std::int64_t start_s, std::int64_t end_s, const char* state) {
    return {{"start_at", format_iso_ms(base_ + start_s * 1000)},
            {"end_at", format_iso_ms(base_ + end_s * 1000)},
            {"state", state}};
  }
  // A vector, because a braced list of one JSON value would be that value, not an array.
  Reply push(const LinkedComputer& linked, const std::string& session,
             const std::vector<nlohmann::json>& segments) {
    return push_raw(linked, session, segments);
  }
  Reply push_raw(const LinkedComputer& linked, const std::string& session,
                 const nlohmann::json& segments) {
    return rpc("push_desktop_segments",
               {{"p_device", linked.device_id}, {"p_session", session}, {"p_segments", segments}},
               linked.access_token);
  }
  // (start offset s, end offset s, state) of what the phone simulator sees.
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> stored(
      const std::string& session) {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> out;
    const auto reply = admin("segments", {{"session", session}});
    for (const auto& s : reply.body["segments"]) {
      out.emplace_back((*parse_iso_ms(s["start_at"].get<std::string>()) - base_) / 1000,
                       (*parse_iso_ms(s["end_at"].get<std::string>()) - base_) / 1000,
                       s["state"].get<std::string>());
    }
    return out;
  }
  std::int64_t base_ = clock_.now;
};

using Rows = std::vector<std::tuple<std::int64_t, std::int64_t, std::string>>;

TEST_F(RestTest, DesktopPollGivesServerTimeAndTheRunningThenTheEndedSession) {
  const auto linked = link_computer();
  const auto idle = rpc("desktop_poll", {{"p_device", linked.device_id}}, linked.access_token);
  ASSERT_EQ(idle.status, 200);
  EXPECT_EQ(idle.body["server_now"], format_iso_ms(clock_.now));
  EXPECT_TRUE(idle.body["session"].is_null());

  const std::string id = start_session("dev@korvane.test", 30);
  const auto running = rpc("desktop_poll", {{"p_device", linked.device_id}}, linked.access_token);
  EXPECT_EQ(running.body["session"]["id"], id);
  EXPECT_EQ(running.body["session"]["profile"], "general");
  EXPECT_EQ(running.body["session"]["ends_at"], format_iso_ms(clock_.now + 30 * 60'000));
  EXPECT_TRUE(running.body["session"]["ended_at"].is_null());

  clock_.now += 1000;
  ASSERT_EQ(admin("end").status, 200);
  const auto ended = rpc("desktop_poll", {{"p_device", linked.device_id}}, linked.access_token);
  EXPECT_EQ(ended.body["session"]["id"], id);
  EXPECT_EQ(ended.body["session"]["ended_at"], format_iso_ms(clock_.now));
}

TEST_F(RestTest, RefusalsCarryTheCodesTheCompanionActsOn) {
  const auto mine = link_computer("ada@korvane.test");
  const auto theirs = link_computer("bob@korvane.test");
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  const std::string key(kDefaultPublishableKey);
  const std::string numeric_alg = base64url_encode(R"({"alg":1,"typ":"JWT"})") +
                                  mine.access_token.substr(mine.access_token.find('.'));
  struct Case {
    const char* what;
    std::string device;
    std::string bearer;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"unknown device", unknown, mine.access_token, 500, "P0002"},
      {"another user's device", theirs.device_id, mine.access_token, 403, "42501"},
      {"signed out (the key as bearer)", mine.device_id, key, 401, "42501"},
      {"two-part token", mine.device_id, "abc.def", 401, "PGRST301"},
      {"badly signed token", mine.device_id, mine.access_token + "x", 401, "PGRST301"},
      {"alg not a string", mine.device_id, numeric_alg, 401, "PGRST301"},
      {"not a uuid", "desk-1", mine.access_token, 400, "22P02"},
  };
  for (const auto& c : cases) {
    const auto reply = rpc("desktop_poll", {{"p_device", c.device}}, c.bearer);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body["code"], c.code) << c.what;
    for (const char* field : {"code", "details", "hint", "message"}) {
      EXPECT_TRUE(reply.body.contains(field)) << c.what << " " << field;
    }
    EXPECT_EQ(reply.raw.content_type, "application/json; charset=utf-8") << c.what;
    if (reply.status == 401) {
      EXPECT_FALSE(reply.header("WWW-Authenticate").empty()) << c.what;
    }
  }
  EXPECT_EQ(rpc("desktop_poll", {{"p_device", unknown}}, mine.access_token).body["message"],
            "device not found");
}

TEST_F(RestTest, AnUnlinkedDeviceIsUnknownFromThenOn) {
  const auto linked = link_computer();
  EXPECT_EQ(rpc("unlink_device", {{"p_device", linked.device_id}}, linked.access_token).status,
            204);
  EXPECT_EQ(rpc("desktop_poll", {{"p_device", linked.device_id}}, linked.access_token).body["code"],
            "P0002");

  const auto again = link_computer();
  ASSERT_EQ(admin("unlink").status, 200);
  EXPECT_EQ(rpc("desktop_poll", {{"p_device", again.device_id}}, again.access_token).body["code"],
            "P0002");
}

TEST_F(RestTest, ADeviceApprovedButNeverLinkedIsNotLinked) {
  const auto started = post("/functions/v1/pair_device",
                            {{"action", "start"}, {"platform", "linux"}, {"name", "x"}});
  admin("approve", {{"code", started.body["code"]}});
  const auto approved = post(
      "/functions/v1/pair_device",
      {{"action", "poll"}, {"code", started.body["code"]}, {"secret", started.body["secret"]}});
  const auto session =
      post("/auth/v1/verify", {{"token_hash", approved.body["token_hash"]}, {"type", "magiclink"}});
  const auto reply = rpc("desktop_poll", {{"p_device", approved.body["device_id"]}},
                         session.body["access_token"].get<std::string>());
  EXPECT_EQ(reply.body["code"], "P0002");
}

TEST_F(RestTest, ASegmentSentAgainReplacesAndOneOfAnotherStateTakesItsTime) {
  const auto linked = link_computer();
  const std::string id = start_session();
  ASSERT_EQ(push(linked, id, {segment(0, 0, "work"), segment(0, 4, "distract")}).status, 204);
  // The last segment again, grown, leads the next batch.
  ASSERT_EQ(push(linked, id, {segment(0, 9, "distract"), segment(9, 12, "work")}).status, 204);
  // A failed batch sent again whole changes nothing.
  ASSERT_EQ(push(linked, id, {segment(0, 9, "distract"), segment(9, 12, "work")}).status, 204);
  // Same time, other state: the later push has it; no second counts twice.
  ASSERT_EQ(push(linked, id, {segment(9, 12, "idle")}).status, 204);
  EXPECT_EQ(stored(id), (Rows{{0, 0, "work"}, {0, 9, "distract"}, {9, 12, "idle"}}));
  const auto totals = admin("segments", {{"session", id}}).body["totals"];
  EXPECT_EQ(totals["distract"], 9.0);
  EXPECT_EQ(totals["idle"], 3.0);
  EXPECT_EQ(totals["work"], 0.0);
}

TEST_F(RestTest, SegmentsMustLieWithinTheirSessionGiveOrTakeFiveMinutes) {
  const auto linked = link_computer();
  constexpr std::int64_t kGrace = 5 * 60;
  constexpr std::int64_t kLength = 25 * 60;
  const std::string running = start_session("dev@korvane.test", 25);
  const auto at = [&](const std::string& start, const std::string& end) {
    return nlohmann::json{{"start_at", start}, {"end_at", end}, {"state", "work"}};
  };
  const struct {
    const char* what;
    nlohmann::json segment;
    int status;
  } cases[] = {
      {"the whole session", segment(0, kLength, "work"), 204},
      {"from the grace before to the grace after", segment(-kGrace, kLength + kGrace, "work"), 204},
      {"starting a second before the grace", segment(-kGrace - 1, 0, "work"), 400},
      {"ending a second after the grace", segment(kLength, kLength + kGrace + 1, "work"), 400},
      {"year 0001 to 9999", at("0001-01-01T00:00:00.000Z", "9999-12-31T23:59:59.999Z"), 400},
      {"a day later", segment(86'400, 86'401, "work"), 400},
  };
  for (const auto& c : cases) {
    const auto reply = push(linked, running, {c.segment});
    EXPECT_EQ(reply.status, c.status) << c.what;
    if (c.status != 400) continue;
    EXPECT_EQ(reply.body["code"], "22023") << c.what;
    EXPECT_EQ(reply.body["message"], "segment 0 lies outside its session") << c.what;
    EXPECT_EQ(reply.body["details"], "The session runs from " + format_iso_ms(base_) + " to " +
                                         format_iso_ms(base_ + kLength * 1000) +
                                         "; a segment may lie up to 5 minutes outside that.")
        << c.what;
  }
  // The two accepted batches, counted once.
  const auto totals = admin("segments", {{"session", running}}).body["totals"];
  EXPECT_EQ(totals["work"], static_cast<double>(kLength + 2 * kGrace)) << totals.dump();

  // Once ended, the session's window closes at its end, not at its planned end.
  clock_.now += 60'000;
  ASSERT_EQ(admin("end").status, 200);
  EXPECT_EQ(push(linked, running, {segment(60, 60 + kGrace, "work")}).status, 204);
  EXPECT_EQ(push(linked, running, {segment(60, 61 + kGrace, "work")}).status, 400);
}

TEST_F(RestTest, SegmentsOfAnEndedSessionAreStillTaken) {
  const auto linked = link_computer();
  const std::string id = start_session();
  clock_.now += 10'000;
  admin("end");
  EXPECT_EQ(push(linked, id, {segment(0, 10, "work")}).status, 204);
  EXPECT_EQ(stored(id), (Rows{{0, 10, "work"}}));
}

TEST_F(RestTest, BadPushesAreRefusedWholeAndStoreNothing) {
  const auto linked = link_computer();
  link_computer("bob@korvane.test");
  const std::string id = start_session();
  const std::string foreign = start_session("bob@korvane.test");
  const nlohmann::json good = segment(0, 1, "work");
  struct Case {
    const char* what;
    std::string session;
    std::vector<nlohmann::json> segments;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"another user's session", foreign, {good}, 403, "42501"},
      {"unknown session", "00000000-0000-4000-8000-000000000000", {good}, 500, "P0002"},
      {"out of time order", id, {segment(5, 6, "work"), segment(0, 1, "idle")}, 400, "22023"},
      {"unknown state", id, {good, segment(1, 2, "sleeping")}, 400, "22023"},
      {"ends before it starts", id, {good, segment(3, 2, "work")}, 400, "22023"},
      {"time without zone",
       id,
       {{{"start_at", "2027-01-15T08:00:00"},
         {"end_at", "2027-01-15T08:00:01Z"},
         {"state", "work"}}},
       400,
       "22023"},
      {"missing end", id, {{{"start_at", good["start_at"]}, {"state", "work"}}}, 400, "22023"},
      {"one segment a day later", id, {good, segment(86'400, 86'401, "work")}, 400, "22023"},
  };
  for (const auto& c : cases) {
    const auto reply = push(linked, c.session, c.segments);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body["code"], c.code) << c.what;
  }
  EXPECT_EQ(push_raw(linked, id, "work").body["code"], "22023");
  EXPECT_TRUE(stored(id).empty());
}

// `levels` arrays inside one another around `inner`.
std::string nested(std::size_t levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST_F(RestTest, DeeplyNestedBodiesAreRefusedBeforeAnyWalk) {
  const auto linked = link_computer();
  const std::string id = start_session();
  const std::string device = "\"" + linked.device_id + "\"";
  const std::string session = "\"" + id + "\"";
  // Deep enough to exhaust any thread's stack in a recursive walk.
  constexpr std::size_t kDeep = 100'000;
  // The body object is one level, so this many arrays inside it just reach the limit.
  constexpr std::size_t kAtLimit = kMaxJsonDepth - 1;
  const struct {
    const char* what;
    std::string name;
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {"p_device", "desktop_poll", R"({"p_device":)" + nested(kDeep) + "}", 500, "54001"},
      {"p_session", "push_desktop_segments",
       R"({"p_device":)" + device + R"(,"p_session":)" + nested(kDeep) + R"(,"p_segments":[]})",
       500, "54001"},
      {"inside a segment", "push_desktop_segments",
       R"({"p_device":)" + device + R"(,"p_session":)" + session + R"(,"p_segments":[{"state":)" +
           nested(kDeep) + "}]}",
       500, "54001"},
      {"one level past the limit", "desktop_poll", R"({"p_device":)" + nested(kAtLimit + 1) + "}",
       500, "54001"},
      {"at the limit: an ordinary refusal", "desktop_poll",
       R"({"p_device":)" + nested(kAtLimit) + "}", 400, "22P02"},
      {"brackets inside a text do not nest", "desktop_poll",
       R"({"p_device":")" + std::string(kDeep, '[') + R"("})", 400, "22P02"},
  };
  for (const auto& c : cases) {
    const auto reply = call("POST", "/rest/v1/rpc/" + c.name, c.body, linked.access_token);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body["code"], c.code) << c.what;
    // Whatever the refusal, it never carries the value back whole.
    EXPECT_LT(reply.raw.body.size(), 400u) << c.what;
  }
  // The pairing function, which any page can call without signing in, refuses one too.
  const auto pairing =
      call("POST", "/functions/v1/pair_device",
           R"({"action":"start","platform":"linux","name":)" + nested(kDeep) + "}");
  EXPECT_EQ(pairing.status, 400);
  EXPECT_LT(pairing.raw.body.size(), 400u);
}

TEST_F(RestTest, ARefusedValueIsQuotedByItsBeginningOnly) {
  const auto linked = link_computer();
  const std::string id = start_session();
  const std::string long_text(200'000, 'x');
  const auto device = rpc("desktop_poll", {{"p_device", long_text}}, linked.access_token);
  EXPECT_EQ(device.body["code"], "22P02");
  EXPECT_EQ(device.body["message"], "invalid input syntax for type uuid: \"" +
                                        std::string(kMaxEchoedBytes, 'x') + "... (200000 bytes)\"");
  const auto state = push(linked, id,
                          {{{"start_at", format_iso_ms(base_)},
                            {"end_at", format_iso_ms(base_)},
                            {"state", long_text}}});
  EXPECT_EQ(state.body["code"], "22023");
  EXPECT_LT(state.raw.body.size(), 400u);
  const auto name = rpc("desktop_poll", {{long_text, 1}}, linked.access_token);
  EXPECT_EQ(name.body["code"], "PGRST202");
  EXPECT_LT(name.raw.body.size(), 1000u);
  // A cut never splits a character: 63 ASCII bytes and then a two-byte one.
  const std::string accented = std::string(kMaxEchoedBytes - 1, 'a') + "\xc3\xa9" + long_text;
  const std::string shown = rpc("desktop_poll", {{"p_device", accented}}, linked.access_token)
                                .body["message"]
                                .get<std::string>();
  EXPECT_NE(shown.find(std::string(kMaxEchoedBytes - 1, 'a') + "..."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xef\xbf\xbd"), std::string::npos) << "a replaced half character";
}

TEST_F(RestTest, ArgumentsMustMatchTheFunction) {
  const auto linked = link_computer();
  const struct {
    const char* what;
    std::string name;
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {"missing argument", "desktop_poll", "{}", 404, "PGRST202"},
      {"extra argument", "desktop_poll", R"({"p_device":null,"p_x":1})", 404, "PGRST202"},
      {"unknown function", "drop_tables", "{}", 404, "PGRST202"},
      {"malformed JSON", "desktop_poll", "{\"p_device\":", 400, "PGRST102"},
      {"null device", "desktop_poll", R"({"p_device":null})", 500, "P0002"},
  };
  for (const auto& c : cases) {
    const auto reply = call("POST", "/rest/v1/rpc/" + c.name, c.body, linked.access_token);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body["code"], c.code) << c.what;
  }
}

TEST_F(RestTest, ProfilesGivesZeroOrOneRow) {
  const auto linked = link_computer();
  const std::string path = "/rest/v1/profiles?select=username&id=eq.";
  const auto without = call("GET", path + linked.user_id, "", linked.access_token);
  ASSERT_EQ(without.status, 200);
  EXPECT_EQ(without.body, nlohmann::json::parse(R"([{"username":null}])"));

  const auto started = post("/functions/v1/pair_device",
                            {{"action", "start"}, {"platform", "linux"}, {"name", "x"}});
  admin("approve", {{"code", started.body["code"]}, {"username", "ada"}});
  EXPECT_EQ(call("GET", path + linked.user_id, "", linked.access_token).body,
            nlohmann::json::parse(R"([{"username":"ada"}])"));
  EXPECT_EQ(
      call("GET", path + "00000000-0000-4000-8000-000000000000", "", linked.access_token).body,
      nlohmann::json::array());
  // Bytes that are not UTF-8 come back in the refusal, replaced, not as a failed answer.
  const auto garbled = call("GET", path + "\xff\xfe", "", linked.access_token);
  EXPECT_EQ(garbled.status, 400);
  EXPECT_EQ(garbled.body["code"], "22P02");
  // Signed out, the table shows nothing.
  EXPECT_EQ(call("GET", path + linked.user_id, "", std::string(kDefaultPublishableKey)).body,
            nlohmann::json::array());
}

}  // namespace
}  // namespace korvane
