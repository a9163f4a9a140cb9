#include "core/command_bridge.h"

#include <gtest/gtest.h>

#include "answer_at_once.h"

namespace korvane {
namespace {

using testing::answer_at_once;

// A bridge with one command that echoes its arguments and counts its calls.
class CommandBridgeTest : public ::testing::Test {
 protected:
  CommandBridgeTest() {
    bridge_.add("drain_samples", [this](const nlohmann::json& args) {
      ++calls_;
      return json_answer(args);
    });
  }

  CommandBridge bridge_;
  int calls_ = 0;
};

TEST_F(CommandBridgeTest, NamesAreComparedExactly) {
  for (const char* name : {"Drain_samples", "DRAIN_SAMPLES", "drain_samples ", " drain_samples",
                           "drain_samples\n", "drain-samples", "drain", ""}) {
    const CommandAnswer answer = answer_at_once(bridge_, name, "{}");
    EXPECT_FALSE(answer.ok) << "[" << name << "]";
    EXPECT_EQ(answer.text, "command " + std::string(name) + " not found");
  }
  EXPECT_EQ(calls_, 0);
  EXPECT_TRUE(answer_at_once(bridge_, "drain_samples", "{}").ok);
}

TEST_F(CommandBridgeTest, ArgumentsMustBeAJsonObject) {
  for (const char* args : {"[]", "null", "\"text\"", "42", "", "{", "{} {}", "{\"a\":}"}) {
    const CommandAnswer answer = answer_at_once(bridge_, "drain_samples", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.text,
              "invalid args for command drain_samples: the arguments must be a JSON object")
        << args;
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(CommandBridgeTest, HandlerGetsTheArgumentsAndItsAnswerIsPassedOn) {
  const CommandAnswer answer = answer_at_once(bridge_, "drain_samples", R"( {"b":1, "a":[true]} )");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(nlohmann::json::parse(answer.text), nlohmann::json::parse(R"({"a":[true],"b":1})"));

  bridge_.add("fails", [](const nlohmann::json&) { return error_answer("registry refused"); });
  const CommandAnswer failed = answer_at_once(bridge_, "fails", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "registry refused");
}

TEST_F(CommandBridgeTest, ALaterHandlerReplacesTheFirst) {
  bridge_.add("drain_samples", [](const nlohmann::json&) { return json_answer("second"); });
  EXPECT_EQ(answer_at_once(bridge_, "drain_samples", "{}").text, "\"second\"");
  EXPECT_EQ(calls_, 0);
}

TEST(JsonAnswer, WritesCompactJsonAndReplacesInvalidUtf8) {
  EXPECT_EQ(json_answer(nullptr).text, "null");
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["z"] = "bad \xff byte";
  value["a"] = 1;
  const CommandAnswer answer = json_answer(value);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "{\"z\":\"bad \xef\xbf\xbd byte\",\"a\":1}");
}

}  // namespace
}  // namespace korvane
