#include "core/host.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer_at_once.h"
#include "core/permitted_commands.h"
#include "fake_sampling.h"
#include "memory_secret_store.h"

namespace korvane {
namespace {

using testing::answer_at_once;

using testing::ScriptedPass;
using testing::SteppedPause;

class NamedEnvironment : public DeviceEnvironment {
 public:
  explicit NamedEnvironment(std::vector<std::string>* events) : events_(events) {}
  ~NamedEnvironment() override { events_->push_back("environment gone"); }

  std::string platform() const override { return "linux"; }
  std::optional<std::string> computer_name() const override { return "devbox"; }
  std::string fallback_name() const override { return "Linux PC"; }

 private:
  std::vector<std::string>* events_;
};

class SwitchStartAtLogin : public StartAtLogin {
 public:
  explicit SwitchStartAtLogin(std::vector<std::string>* events) : events_(events) {}
  ~SwitchStartAtLogin() override { events_->push_back("start at login gone"); }

  Result<bool> is_enabled() override { return Result<bool>::success(on_); }
  Status<> enable() override {
    on_ = true;
    return ok_status();
  }
  Status<> disable() override {
    on_ = false;
    return ok_status();
  }

 private:
  std::vector<std::string>* events_;
  bool on_ = false;
};

class HostTest : public ::testing::Test {
 protected:
  ~HostTest() override {
    host_.reset();
    // Threads still waiting in a pause see that their run is over and end.
    pause_->open();
  }

  HostParts parts() {
    return HostParts{
        .sampling_pass = pass_,
        .sampling_pause = pause_,
        .device_environment = std::make_unique<NamedEnvironment>(&events_),
        .start_at_login = std::make_unique<SwitchStartAtLogin>(&events_),
        .quit_ready = [this] { events_.emplace_back("quit ready"); },
        .secret_store = std::make_unique<testing::MemorySecretStore>(),
        .web_storage_purge = nullptr,
        .fill_computer_facts = nullptr,
        .shell_extension = {},
    };
  }

  std::vector<std::string> events_;
  std::shared_ptr<ScriptedPass> pass_ = std::make_shared<ScriptedPass>();
  std::shared_ptr<SteppedPause> pause_ = std::make_shared<SteppedPause>();
  std::unique_ptr<Host> host_;
};

TEST_F(HostTest, RegistersEveryPermittedCommand) {
  host_ = std::make_unique<Host>(parts());
  for (const CommandDeclaration& command : kPermittedCommands)
    EXPECT_TRUE(host_->bridge().has(command.name)) << command.name;
  EXPECT_FALSE(host_->bridge().has("Device_info"));
}

TEST_F(HostTest, TheCommandsReachTheShellsPieces) {
  host_ = std::make_unique<Host>(parts());
  const CommandBridge& bridge = host_->bridge();
  EXPECT_EQ(answer_at_once(bridge, "device_info", "{}").text,
            R"({"platform":"linux","name":"devbox"})");

  EXPECT_EQ(answer_at_once(bridge, "plugin:autostart|is_enabled", "{}").text, "false");
  EXPECT_EQ(answer_at_once(bridge, "plugin:autostart|enable", "{}").text, "null");
  EXPECT_EQ(answer_at_once(bridge, "plugin:autostart|is_enabled", "{}").text, "true");

  EXPECT_EQ(answer_at_once(bridge, "start_tracking", "{}").text, "null");
  ASSERT_TRUE(pause_->wait_for_sleeps(1));
  EXPECT_EQ(pass_->calls(), 1u);
  EXPECT_EQ(answer_at_once(bridge, "drain_samples", "{}").text,
            R"([{"ts":1,"appId":"code.exe","appName":"code","domain":null,"section":null,)"
            R"("title":null,"idleSec":0.0}])");
  EXPECT_EQ(answer_at_once(bridge, "stop_tracking", "{}").text, "null");

  EXPECT_EQ(answer_at_once(bridge, "quit_ready", "{}").text, "null");
  EXPECT_EQ(events_, (std::vector<std::string>{"quit ready"}));
}

TEST_F(HostTest, TheGivenPiecesGoWithTheHost) {
  host_ = std::make_unique<Host>(parts());
  EXPECT_TRUE(events_.empty());
  host_.reset();
  EXPECT_EQ(events_, (std::vector<std::string>{"start at login gone", "environment gone"}));
}

}  // namespace
}  // namespace korvane
