#include "core/host_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "answer_at_once.h"
#include "core/permitted_commands.h"
#include "fake_sampling.h"
#include "memory_secret_store.h"

namespace korvane {
namespace {

using testing::answer_at_once;

using testing::MemorySecretStore;
using testing::ScriptedPass;
using testing::SteppedPause;

class FakeEnvironment : public DeviceEnvironment {
 public:
  FakeEnvironment(std::string platform, std::optional<std::string> name, std::string fallback)
      : platform_(std::move(platform)), name_(std::move(name)), fallback_(std::move(fallback)) {}

  std::string platform() const override { return platform_; }
  std::optional<std::string> computer_name() const override { return name_; }
  std::string fallback_name() const override { return fallback_; }

 private:
  std::string platform_;
  std::optional<std::string> name_;
  std::string fallback_;
};

class FakeStartAtLogin : public StartAtLogin {
 public:
  Result<bool> is_enabled() override {
    if (error) return Result<bool>::failure(*error);
    return Result<bool>::success(enabled);
  }
  Status<> enable() override { return change(true); }
  Status<> disable() override { return change(false); }

  bool enabled = false;
  std::optional<std::string> error;

 private:
  Status<> change(bool on) {
    if (error) return Status<>::failure(*error);
    enabled = on;
    return ok_status();
  }
};

// A web view whose clear and write-back end when the test says; `refusal` fails the clear's
// start instead.
class FakePurge : public WebStoragePurge {
 public:
  Status<> clear(std::function<void(Status<>)> done) override {
    ++clears;
    if (refusal) return Status<>::failure(*refusal);
    cleared = std::move(done);
    return ok_status();
  }
  void write_back(std::string script, std::function<void()> done) override {
    scripts.push_back(std::move(script));
    ran = std::move(done);
  }

  int clears = 0;
  std::function<void(Status<>)> cleared;
  std::vector<std::string> scripts;
  std::function<void()> ran;
  std::optional<std::string> refusal;
};

struct Host {
  explicit Host(FakeEnvironment env) : environment(std::move(env)) {
    register_host_commands(bridge, sampler, environment, nullptr,
                           [this](bool sampling) { tracking_told.push_back(sampling); });
    register_start_at_login_commands(bridge, start_at_login);
    register_secret_commands(bridge, secrets);
    register_web_storage_commands(bridge, clearing);
    register_computer_facts_command(bridge, [] { return ComputerFacts{}; });
    register_desktop_commands(bridge, shell_extension);
  }
  ~Host() {
    sampler.stop_tracking();
    pause->open();
  }

  std::shared_ptr<ScriptedPass> pass = std::make_shared<ScriptedPass>();
  std::shared_ptr<SteppedPause> pause = std::make_shared<SteppedPause>();
  Sampler sampler{pass, pause};
  FakeEnvironment environment;
  FakeStartAtLogin start_at_login;
  MemorySecretStore secrets;
  FakePurge purge;
  ShellExtensionReport shell_extension;
  int settled = 0;
  WebStorageClearing clearing{&purge, [this] { ++settled; }};
  std::vector<bool> tracking_told;
  CommandBridge bridge;
};

FakeEnvironment windows_with(std::optional<std::string> name) {
  return FakeEnvironment("windows", std::move(name), "Windows PC");
}

TEST(DeviceInfoCommand, AnswersThePlatformAndTheNameUnchanged) {
  struct Case {
    const char* name;
    FakeEnvironment environment;
    const char* answer;
  };
  const Case cases[] = {
      {"mixed case and inner blanks kept", windows_with("My  Desk-PC"),
       R"({"platform":"windows","name":"My  Desk-PC"})"},
      {"no trimming", windows_with(" LAB 01 "), R"({"platform":"windows","name":" LAB 01 "})"},
      {"non-ASCII name", windows_with("B\xc3\xbcro"),
       "{\"platform\":\"windows\",\"name\":\"B\xc3\xbcro\"}"},
      {"variable not set", windows_with(std::nullopt),
       R"({"platform":"windows","name":"Windows PC"})"},
      {"not valid Unicode", windows_with("B\xfcro"),
       R"({"platform":"windows","name":"Windows PC"})"},
      {"quotes are escaped", windows_with("a\"b"), R"({"platform":"windows","name":"a\"b"})"},
      {"linux host name", FakeEnvironment("linux", "devbox", "Linux PC"),
       R"({"platform":"linux","name":"devbox"})"},
      {"linux without a host name", FakeEnvironment("linux", std::nullopt, "Linux PC"),
       R"({"platform":"linux","name":"Linux PC"})"},
  };
  for (const Case& c : cases) {
    Host host(c.environment);
    for (const char* args : {"{}", R"({"name":"ignored","platform":1})"}) {
      const CommandAnswer answer = answer_at_once(host.bridge, "device_info", args);
      EXPECT_TRUE(answer.ok) << c.name;
      EXPECT_EQ(answer.text, c.answer) << c.name << " with " << args;
    }
  }
}

TEST(DevLogCommand, AcceptsAStringMessageAndDropsIt) {
  Host host(windows_with("pc"));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const CommandAnswer answer =
      answer_at_once(host.bridge, "dev_log", R"({"message":"secret-looking text","level":"x"})");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(QuitReadyCommand, TellsTheShellEachTimeAndOnlyAnswersWithoutOne) {
  Host host(windows_with("pc"));
  EXPECT_EQ(answer_at_once(host.bridge, "quit_ready", "{}").text, "null");

  int told = 0;
  CommandBridge bridge;
  register_host_commands(bridge, host.sampler, host.environment, [&told] { ++told; });
  EXPECT_EQ(answer_at_once(bridge, "quit_ready", "{}").text, "null");
  EXPECT_EQ(answer_at_once(bridge, "quit_ready", "{}").text, "null");
  EXPECT_EQ(told, 2);
}

TEST(DevLogCommand, ArgumentErrorNamesTheArgumentTheCommandAndTheReason) {
  struct Case {
    const char* args;
    const char* reason;
  };
  const Case cases[] = {
      {"{}", "missing required key message"},
      {R"({"Message":"hi"})", "missing required key message"},
      {R"({"message":5})", "expected a string, got number"},
      {R"({"message":null})", "expected a string, got null"},
      {R"({"message":["hi"]})", "expected a string, got array"},
  };
  for (const Case& c : cases) {
    Host host(windows_with("pc"));
    const CommandAnswer answer = answer_at_once(host.bridge, "dev_log", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.text, std::string("invalid args `message` for command `dev_log`: ") + c.reason)
        << c.args;
  }
}

TEST(TrackingCommands, StartDrainStopThroughTheBridge) {
  Host host(windows_with("pc"));
  EXPECT_EQ(answer_at_once(host.bridge, "drain_samples", "{}").text, "[]");
  EXPECT_EQ(answer_at_once(host.bridge, "stop_tracking", "{}").text, "null");  // while off

  EXPECT_EQ(answer_at_once(host.bridge, "start_tracking", R"({"tracker":"ignored"})").text, "null");
  ASSERT_TRUE(host.pause->wait_for_sleeps(1));
  const CommandAnswer first = answer_at_once(host.bridge, "drain_samples", "{}");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text,
            R"([{"ts":1,"appId":"code.exe","appName":"code","domain":null,"section":null,)"
            R"("title":null,"idleSec":0.0}])");
  EXPECT_EQ(answer_at_once(host.bridge, "drain_samples", "{}").text, "[]");

  EXPECT_EQ(answer_at_once(host.bridge, "stop_tracking", "{}").text, "null");
  EXPECT_FALSE(host.sampler.running());
}

TEST(TrackingCommands, TellTheListenerOnlyWhenSamplingSwitches) {
  struct Step {
    const char* command;
    std::vector<bool> told_so_far;
  };
  const Step steps[] = {
      {"stop_tracking", {}},  // off already
      {"start_tracking", {true}},
      {"start_tracking", {true}},  // on already
      {"drain_samples", {true}},
      {"stop_tracking", {true, false}},
      {"stop_tracking", {true, false}},
      {"start_tracking", {true, false, true}},
  };
  Host host(windows_with("pc"));
  for (const Step& step : steps) {
    EXPECT_TRUE(answer_at_once(host.bridge, step.command, "{}").ok) << step.command;
    EXPECT_EQ(host.tracking_told, step.told_so_far) << "after " << step.command;
  }
}

TEST(StartAtLoginCommands, AnswerTheComponentOrItsErrorText) {
  Host host(windows_with("pc"));
  EXPECT_EQ(answer_at_once(host.bridge, "plugin:autostart|is_enabled", "{}").text, "false");
  EXPECT_EQ(answer_at_once(host.bridge, "plugin:autostart|enable", R"({"x":1})").text, "null");
  EXPECT_TRUE(host.start_at_login.enabled);
  EXPECT_EQ(answer_at_once(host.bridge, "plugin:autostart|is_enabled", "{}").text, "true");
  EXPECT_EQ(answer_at_once(host.bridge, "plugin:autostart|disable", "{}").text, "null");
  EXPECT_FALSE(host.start_at_login.enabled);

  host.start_at_login.error = "Access is denied. (os error 5)";
  for (const char* name :
       {"plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable"}) {
    const CommandAnswer answer = answer_at_once(host.bridge, name, "{}");
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.text, "Access is denied. (os error 5)") << name;
  }
  EXPECT_FALSE(answer_at_once(host.bridge, "plugin:autostart|Enable", "{}").ok);
}

TEST(SecretCommands, WriteReadDeleteRoundTrip) {
  Host host(windows_with("pc"));
  const std::string name = R"("name":"korvane-desktop-auth")";
  EXPECT_EQ(answer_at_once(host.bridge, "read_secret", "{" + name + "}").text, "null");
  // Nothing is stored yet.
  EXPECT_EQ(answer_at_once(host.bridge, "delete_secret", "{" + name + "}").text, "null");

  const std::string session =
      "{\"access_token\":\"a.b.c\",\"refresh_token\":\"r1\",\"user\":{\"id\":\"\u00fc\"}}";
  const std::string write_args = "{" + name + R"(,"value":)" + nlohmann::json(session).dump() + "}";
  EXPECT_EQ(answer_at_once(host.bridge, "write_secret", write_args).text, "null");
  EXPECT_EQ(host.secrets.entries.at("korvane-desktop-auth"), session);
  // Answered as a JSON string, so the script gets back exactly the text it wrote.
  const CommandAnswer read = answer_at_once(host.bridge, "read_secret", "{" + name + "}");
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(nlohmann::json::parse(read.text), session);

  EXPECT_EQ(answer_at_once(host.bridge, "write_secret", "{" + name + R"(,"value":""})").text,
            "null");
  EXPECT_EQ(answer_at_once(host.bridge, "read_secret", "{" + name + "}").text, R"("")");
  EXPECT_EQ(answer_at_once(host.bridge, "delete_secret", "{" + name + "}").text, "null");
  EXPECT_TRUE(host.secrets.entries.empty());
}

TEST(SecretCommands, ArgumentErrorsNameTheArgumentTheCommandAndTheReason) {
  const std::string longest(kMaxSecretBytes, 'x');
  const std::string too_long(kMaxSecretBytes + 1, 'x');
  struct Case {
    const char* command;
    std::string args;
    std::string error;  // empty: accepted
  };
  const std::string name = R"("name":"korvane-desktop-auth")";
  const Case cases[] = {
      {"read_secret", "{}",
       "invalid args `name` for command `read_secret`: missing required key name"},
      {"delete_secret", R"({"Name":"korvane-desktop-auth"})",
       "invalid args `name` for command `delete_secret`: missing required key name"},
      {"read_secret", R"({"name":7})",
       "invalid args `name` for command `read_secret`: expected a string, got number"},
      {"write_secret", R"({"name":null,"value":"v"})",
       "invalid args `name` for command `write_secret`: expected a string, got null"},
      {"read_secret", R"({"name":"korvane-device-id"})",
       "invalid args `name` for command `read_secret`: no secret of this app is called "
       R"("korvane-device-id")"},
      {"delete_secret", R"({"name":"Korvane-desktop-auth"})",
       "invalid args `name` for command `delete_secret`: no secret of this app is called "
       R"("Korvane-desktop-auth")"},
      {"write_secret", R"({"name":"korvane-desktop-auth "})",
       "invalid args `name` for command `write_secret`: no secret of this app is called "
       R"("korvane-desktop-auth ")"},
      {"write_secret", "{" + name + "}",
       "invalid args `value` for command `write_secret`: missing required key value"},
      {"write_secret", "{" + name + R"(,"value":{"access_token":"a"}})",
       "invalid args `value` for command `write_secret`: expected a string, got object"},
      {"write_secret", "{" + name + R"(,"value":")" + too_long + R"("})",
       "invalid args `value` for command `write_secret`: longer than 16384 bytes"},
      {"write_secret", "{" + name + R"(,"value":")" + longest + R"("})", ""},
      {"write_secret", "{" + name + R"(,"value":"a\u0000b"})",
       "invalid args `value` for command `write_secret`: contains a NUL character"},
      // The name is checked before the value.
      {"write_secret", R"({"name":"other","value":5})",
       "invalid args `name` for command `write_secret`: no secret of this app is called "
       R"("other")"},
  };
  for (const Case& c : cases) {
    Host host(windows_with("pc"));
    host.secrets.entries["korvane-desktop-auth"] = "kept";
    const CommandAnswer answer = answer_at_once(host.bridge, c.command, c.args);
    const std::string input = std::string(c.command) + " " + c.args.substr(0, 80);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << input << ": " << answer.text;
      continue;
    }
    EXPECT_FALSE(answer.ok) << input;
    EXPECT_EQ(answer.text, c.error) << input;
    EXPECT_EQ(host.secrets.entries.at("korvane-desktop-auth"), "kept") << input;
  }
}

TEST(SecretCommands, AStoreFailureIsTheAnswer) {
  Host host(windows_with("pc"));
  host.secrets.error = "the Secret Service is not on the session bus";
  for (const auto& [command, args] : {
           std::pair{"read_secret", R"({"name":"korvane-desktop-auth"})"},
           std::pair{"write_secret", R"({"name":"korvane-desktop-auth","value":"v"})"},
           std::pair{"delete_secret", R"({"name":"korvane-desktop-auth"})"},
       }) {
    const CommandAnswer answer = answer_at_once(host.bridge, command, args);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.text, "the Secret Service is not on the session bus") << command;
  }
}

TEST(SecretCommands, UnlockAnswersWhetherTheStoreIsUnlocked) {
  const struct {
    const char* what;
    bool unlocks;
    std::optional<std::string> unlock_error;
    bool ok;
    std::string text;
  } cases[] = {
      {"unlocked", true, std::nullopt, true, "true"},
      {"prompt dismissed", false, std::nullopt, true, "false"},
      {"no store", true, "unavailable: no Secret Service", false, "unavailable: no Secret Service"},
  };
  for (const auto& c : cases) {
    Host host(windows_with("pc"));
    host.secrets.error = "locked: the keyring is locked";
    host.secrets.unlocks = c.unlocks;
    host.secrets.unlock_error = c.unlock_error;
    // Arguments are none, and any given are not read.
    const CommandAnswer answer = answer_at_once(host.bridge, "unlock_secret_store", R"({"x":1})");
    EXPECT_EQ(answer.ok, c.ok) << c.what;
    EXPECT_EQ(answer.text, c.text) << c.what;
  }
}

TEST(SecretCommands, AnAnswerThatWaitsComesThroughTheReplyAndTheBridgeDoesNotWait) {
  Host host(windows_with("pc"));
  host.secrets.entries["korvane-desktop-auth"] = "kept";
  host.secrets.hold = true;
  std::vector<CommandAnswer> answers;
  host.bridge.dispatch("read_secret", R"({"name":"korvane-desktop-auth"})",
                       [&answers](CommandAnswer answer) { answers.push_back(std::move(answer)); });
  // Meanwhile other commands answer at once.
  EXPECT_TRUE(answer_at_once(host.bridge, "device_info", "{}").ok);
  EXPECT_TRUE(answers.empty());
  host.secrets.release();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].text, R"("kept")");

  // A channel that cannot wait gets an error rather than a stall.
  const CommandAnswer at_once =
      answer_at_once(host.bridge, "read_secret", R"({"name":"korvane-desktop-auth"})");
  EXPECT_FALSE(at_once.ok);
  host.secrets.release();
}

TEST(SecretFailureText, StartsWithTheKindTheDocumentReads) {
  EXPECT_EQ(secret_failure_text(SecretFailure::kUnavailable, "no bus"), "unavailable: no bus");
  EXPECT_EQ(secret_failure_text(SecretFailure::kLocked, "x"), "locked: x");
  EXPECT_EQ(secret_failure_text(SecretFailure::kCancelled, "x"), "cancelled: x");
  EXPECT_EQ(secret_failure_text(SecretFailure::kTimeout, "x"), "timeout: x");
  EXPECT_EQ(secret_failure_text(SecretFailure::kRefused, "x"), "refused: x");
}

// The answer as it reaches the page: nothing until the reply comes.
struct PageCall {
  std::optional<CommandAnswer> answer;
  CommandBridge::Reply reply() {
    return [this](CommandAnswer given) { answer = std::move(given); };
  }
};

TEST(ClearWebStorageCommand, AnswersOnceTheItemsAreWrittenBack) {
  Host host(windows_with("pc"));
  PageCall call;
  host.bridge.dispatch(
      "clear_web_storage",
      R"({"keep":{"korvane-device-id":"d-1","korvane-unsent-segments":"[\"a\u2028\"]"}})",
      call.reply());
  ASSERT_EQ(host.purge.clears, 1);
  // The page must not go on writing into a storage about to be wiped: no answer yet.
  EXPECT_FALSE(call.answer);
  EXPECT_TRUE(host.purge.scripts.empty()) << "written back before the clear ended";
  EXPECT_TRUE(host.clearing.busy());

  host.purge.cleared(ok_status());
  ASSERT_EQ(host.purge.scripts.size(), 1U);
  const std::string& script = host.purge.scripts[0];
  // The items go into the script as ASCII JSON: a line separator would end a script line.
  EXPECT_NE(script.find(R"({"korvane-device-id":"d-1","korvane-unsent-segments":"[\"a\u2028\"]"})"),
            std::string::npos)
      << script;
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_FALSE(call.answer) << "answered before the items were back in the page";
  EXPECT_EQ(host.settled, 0);

  host.purge.ran();
  ASSERT_TRUE(call.answer);
  EXPECT_TRUE(call.answer->ok) << call.answer->text;
  EXPECT_EQ(call.answer->text, "null");
  EXPECT_FALSE(host.clearing.busy());
  EXPECT_EQ(host.settled, 1);
}

TEST(ClearWebStorageCommand, AFailedClearStillWritesBackAndSaysSo) {
  Host host(windows_with("pc"));
  PageCall call;
  host.bridge.dispatch("clear_web_storage", R"({"keep":{"a":"b"}})", call.reply());
  host.purge.cleared(Status<>::failure("could not clear: 0x80004005"));
  ASSERT_EQ(host.purge.scripts.size(), 1U) << "a clear that failed part-way may have taken items";
  EXPECT_FALSE(call.answer);
  host.purge.ran();
  ASSERT_TRUE(call.answer);
  EXPECT_FALSE(call.answer->ok);
  EXPECT_EQ(call.answer->text, "could not clear: 0x80004005; the other items are written back");
  EXPECT_FALSE(host.clearing.busy());
}

TEST(ClearWebStorageCommand, OneClearAtATime) {
  Host host(windows_with("pc"));
  PageCall first;
  PageCall second;
  host.bridge.dispatch("clear_web_storage", R"({"keep":{"a":"1"}})", first.reply());
  host.bridge.dispatch("clear_web_storage", R"({"keep":{"a":"2"}})", second.reply());
  EXPECT_EQ(host.purge.clears, 1);
  ASSERT_TRUE(second.answer);
  EXPECT_EQ(second.answer->text, "refused: a clear of the web storage is under way");
  host.purge.cleared(ok_status());
  host.purge.ran();
  ASSERT_TRUE(first.answer);
  EXPECT_TRUE(first.answer->ok);
  // Once the first has written its items back, the next one may start.
  PageCall third;
  host.bridge.dispatch("clear_web_storage", R"({"keep":{"a":"3"}})", third.reply());
  EXPECT_EQ(host.purge.clears, 2);
  EXPECT_FALSE(third.answer);
}

TEST(ClearWebStorageCommand, AnswerAfterTheHostIsGoneGoesNowhere) {
  FakePurge purge;
  PageCall call;
  {
    WebStorageClearing clearing(&purge, nullptr);
    clearing.clear(nlohmann::json::object(), call.reply());
  }
  purge.cleared(ok_status());
  EXPECT_TRUE(purge.scripts.empty());
  EXPECT_FALSE(call.answer);
}

TEST(ClearWebStorageCommand, RefusesBadItemsTheSignInAndAMissingPurge) {
  struct Case {
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"{}", "invalid args `keep` for command `clear_web_storage`: missing required key keep"},
      {R"({"keep":[]})",
       "invalid args `keep` for command `clear_web_storage`: expected an object, got array"},
      {R"({"keep":{"korvane-device-id":7}})",
       "invalid args `keep` for command `clear_web_storage`: the item \"korvane-device-id\" is not "
       "a string"},
      // Writing the sign-in back would undo the point of the removal.
      {R"({"keep":{"a":"b","korvane-desktop-auth":"{}"}})",
       "invalid args `keep` for command `clear_web_storage`: the secret "
       "\"korvane-desktop-auth\" is not written back"},
  };
  for (const Case& c : cases) {
    Host host(windows_with("pc"));
    const CommandAnswer answer = answer_at_once(host.bridge, "clear_web_storage", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.text, c.error) << c.args;
    EXPECT_EQ(host.purge.clears, 0) << c.args;
  }

  Host host(windows_with("pc"));
  host.purge.refusal = "unavailable: there is no web view";
  EXPECT_EQ(answer_at_once(host.bridge, "clear_web_storage", R"({"keep":{}})").text,
            "unavailable: there is no web view");
  EXPECT_FALSE(host.clearing.busy()) << "a clear that never started holds nothing";
  CommandBridge without;
  WebStorageClearing none(nullptr, nullptr);
  register_web_storage_commands(without, none);
  const CommandAnswer answer = answer_at_once(without, "clear_web_storage", R"({"keep":{}})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text.rfind("unavailable:", 0), 0U) << answer.text;
}

TEST(ShellExtensionStateCommand, AnswersWhatStartDidAboutTheExtension) {
  Host host(windows_with("pc"));
  EXPECT_EQ(answer_at_once(host.bridge, "shell_extension_state", "{}").text,
            R"({"detail":"","state":"not_needed","uuid":""})");
  host.shell_extension = {ShellExtensionState::kCannot, "k@korvane.app", "user extensions are off"};
  EXPECT_EQ(answer_at_once(host.bridge, "shell_extension_state", "{}").text,
            R"({"detail":"user extensions are off","state":"cannot","uuid":"k@korvane.app"})");
}

// Whatever piece answers it, a command is refused before its handler when an argument its
// declaration names is missing, and the refusal names the first such argument.
TEST(RegisteredCommands, RefuseAMissingDeclaredArgumentBeforeTheirHandler) {
  Host host(windows_with("pc"));
  for (const CommandDeclaration& command : kPermittedCommands) {
    if (command.arguments.empty()) continue;
    const std::string key(command.arguments.front().key);
    const CommandAnswer answer = answer_at_once(host.bridge, command.name, "{}");
    EXPECT_FALSE(answer.ok) << command.name;
    EXPECT_EQ(answer.text, "invalid args `" + key + "` for command `" + std::string(command.name) +
                               "`: missing required key " + key);
  }
  EXPECT_TRUE(host.secrets.entries.empty());
  EXPECT_EQ(host.purge.clears, 0);
}

TEST(RegisteredCommands, AreExactlyThePermittedOnes) {
  Host host(windows_with("pc"));
  for (const CommandDeclaration& command : kPermittedCommands)
    EXPECT_TRUE(host.bridge.has(command.name)) << command.name;

  CommandBridge host_only;
  register_host_commands(host_only, host.sampler, host.environment);
  CommandBridge start_at_login_only;
  register_start_at_login_commands(start_at_login_only, host.start_at_login);
  CommandBridge secrets_only;
  register_secret_commands(secrets_only, host.secrets);
  CommandBridge web_storage_only;
  WebStorageClearing none(nullptr, nullptr);
  register_web_storage_commands(web_storage_only, none);
  CommandBridge facts_only;
  register_computer_facts_command(facts_only, [] { return ComputerFacts{}; });
  CommandBridge desktop_only;
  register_desktop_commands(desktop_only, host.shell_extension);
  for (const CommandDeclaration& command : kPermittedCommands) {
    const CommandOwner owner = command.owner;
    EXPECT_EQ(host_only.has(command.name), owner == CommandOwner::kHost) << command.name;
    EXPECT_EQ(start_at_login_only.has(command.name), owner == CommandOwner::kStartAtLogin)
        << command.name;
    EXPECT_EQ(secrets_only.has(command.name), owner == CommandOwner::kSecretStore) << command.name;
    EXPECT_EQ(web_storage_only.has(command.name), owner == CommandOwner::kWebStorage)
        << command.name;
    EXPECT_EQ(facts_only.has(command.name), owner == CommandOwner::kComputerFacts) << command.name;
    EXPECT_EQ(desktop_only.has(command.name), owner == CommandOwner::kDesktop) << command.name;
  }
}

}  // namespace
}  // namespace korvane
