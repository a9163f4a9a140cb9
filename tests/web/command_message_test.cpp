#include "web/command_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

constexpr const char* kOrigin = "app://main";
constexpr const char* kAppPage = "app://main/index.html";
constexpr const char* kWindowsOrigin = "https://korvane.localhost";
constexpr const char* kWindowsPage = "https://korvane.localhost/index.html";

// What one message brought back: the refusal, or the answer and its envelope.
struct Outcome {
  std::optional<std::string> refused;
  std::optional<CommandAnswer> answer;
  std::string envelope;
};

class CommandMessage : public ::testing::Test {
 protected:
  CommandMessage() {
    bridge_.add("echo", [this](const nlohmann::json& args) {
      calls_.push_back(args.dump());
      return CommandAnswer{true, args.dump()};
    });
    // Answers whose key order matters, as device_info's does.
    bridge_.add("ordered", [](const nlohmann::json&) {
      return CommandAnswer{true, R"({"z":1,"a":[2]})"};
    });
    // Answers when the test says, as the credential store does after its prompt.
    bridge_.add_deferred("later", [this](const nlohmann::json&, CommandBridge::Reply reply) {
      later_ = std::move(reply);
    });
  }

  Outcome send(std::string_view message, std::string_view page = kAppPage,
               std::string_view origin = kOrigin) {
    Outcome outcome;
    outcome.refused =
        answer_command_message(dispatch_, page, origin, message,
                               [&outcome](const CommandAnswer& answer, std::string envelope) {
                                 outcome.answer = answer;
                                 outcome.envelope = std::move(envelope);
                               });
    return outcome;
  }

  CommandBridge bridge_;
  CommandDispatch dispatch_ = [this](std::string_view name, std::string_view args,
                                     CommandBridge::Reply reply) {
    bridge_.dispatch(name, args, std::move(reply));
  };
  std::vector<std::string> calls_;
  CommandBridge::Reply later_;
};

TEST_F(CommandMessage, AppPageMessagesReachTheBridge) {
  const struct {
    const char* message;
    const char* args_seen;
  } cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"message":"hi"}})", R"({"message":"hi"})"},
      {R"({"id":1,"cmd":"echo"})", "{}"},
      {R"({"id":1,"cmd":"echo","args":null})", "{}"},
      {R"({"args":{},"cmd":"echo","extra":1,"id":1})", "{}"},
  };
  for (const auto& c : cases) {
    calls_.clear();
    const Outcome outcome = send(c.message);
    ASSERT_TRUE(outcome.answer) << c.message;
    EXPECT_TRUE(outcome.answer->ok) << c.message << ": " << outcome.answer->text;
    ASSERT_EQ(calls_.size(), 1u) << c.message;
    EXPECT_EQ(calls_[0], c.args_seen) << c.message;
  }
}

TEST_F(CommandMessage, AnswersCarryTheirOwnIdOnEitherOrigin) {
  const struct {
    const char* message;
    const char* envelope;
  } cases[] = {
      {R"({"id":7,"cmd":"ordered"})", R"({"id":7,"ok":true,"result":{"z":1,"a":[2]}})"},
      {R"({"id":8,"cmd":"echo","args":{"a":"\u00e9"}})",
       R"({"id":8,"ok":true,"result":{"a":"é"}})"},
      {R"({"cmd":"echo","id":0})", R"({"id":0,"ok":true,"result":{}})"},
      {R"({"id":9007199254740991,"cmd":"echo"})",
       R"({"id":9007199254740991,"ok":true,"result":{}})"},
      {R"({"id":3,"cmd":"Echo"})", R"({"id":3,"ok":false,"error":"command Echo not found"})"},
      {R"({"id":4,"cmd":5})",
       R"({"id":4,"ok":false,"error":"malformed command message: \"cmd\" must be a string"})"},
      {R"({"id":4,"args":{}})",
       R"({"id":4,"ok":false,"error":"malformed command message: \"cmd\" must be a string"})"},
      {R"({"id":5,"cmd":"echo","args":[1]})",
       R"({"id":5,"ok":false,"error":"invalid args for command echo: the arguments must be a JSON object"})"},
  };
  for (const auto& [page, origin] :
       {std::pair{kAppPage, kOrigin}, {kWindowsPage, kWindowsOrigin}}) {
    for (const auto& c : cases) {
      const Outcome outcome = send(c.message, page, origin);
      EXPECT_FALSE(outcome.refused) << c.message << ": " << *outcome.refused;
      EXPECT_EQ(outcome.envelope, c.envelope) << c.message << " from " << page;
    }
  }
}

TEST_F(CommandMessage, BridgeErrorsComeBackAsTheyAre) {
  const Outcome unknown = send(R"({"id":1,"cmd":"Echo"})");
  std::optional<CommandAnswer> direct;
  bridge_.dispatch("Echo", "{}", [&direct](CommandAnswer answer) { direct = std::move(answer); });
  ASSERT_TRUE(unknown.answer && direct);
  EXPECT_FALSE(unknown.answer->ok);
  EXPECT_EQ(unknown.answer->text, direct->text);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CommandMessage, ALaterAnswerComesInItsEnvelopeWhenTheCommandGivesIt) {
  const Outcome waiting = send(R"({"id":12,"cmd":"later"})");
  EXPECT_FALSE(waiting.refused);
  EXPECT_FALSE(waiting.answer) << "answered before the command did";
  ASSERT_TRUE(later_);

  std::string envelope;
  answer_command_message(dispatch_, kAppPage, kOrigin, R"({"id":13,"cmd":"later"})",
                         [&envelope](const CommandAnswer&, std::string text) { envelope = text; });
  later_(CommandAnswer{false, "locked: the prompt was dismissed"});
  EXPECT_EQ(envelope, R"({"id":13,"ok":false,"error":"locked: the prompt was dismissed"})");
}

TEST_F(CommandMessage, OtherOriginsAreRefusedWithoutRunningTheCommand) {
  const struct {
    const char* page;
    const char* origin;
  } cases[] = {
      {"http://foreign.test/", kOrigin},
      {"app://other/index.html", kOrigin},
      {"app://main:1/index.html", kOrigin},
      {"about:blank", kOrigin},
      {"", kOrigin},
      {"https://korvane.localhost.example.com/index.html", kWindowsOrigin},
      {"http://korvane.localhost/index.html", kWindowsOrigin},
  };
  for (const auto& c : cases) {
    const Outcome outcome = send(R"({"id":1,"cmd":"echo","args":{}})", c.page, c.origin);
    EXPECT_FALSE(outcome.answer) << c.page;
    EXPECT_EQ(outcome.refused, "commands are accepted only from the app's own document") << c.page;
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CommandMessage, MessagesWithoutAUsableIdAreRefusedWithoutRunningAnything) {
  for (const char* message :
       {R"({"cmd":"echo"})", R"({"id":"7","cmd":"echo"})", R"({"id":-1,"cmd":"echo"})",
        R"({"id":1.5,"cmd":"echo"})", R"({"id":9007199254740992,"cmd":"echo"})",
        R"({"id":null,"cmd":"echo"})", R"({"id":true,"cmd":"echo"})", R"([{"id":1}])",
        R"({"id":1,"cmd":"echo")", R"("echo")", "", "not json"}) {
    const Outcome outcome = send(message);
    EXPECT_FALSE(outcome.answer) << message;
    ASSERT_TRUE(outcome.refused) << message;
    EXPECT_TRUE(outcome.refused->starts_with("malformed command message")) << *outcome.refused;
  }
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace korvane
