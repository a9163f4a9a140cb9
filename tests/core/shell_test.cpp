#include "core/shell.h"

#include "core/quit_handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answer_at_once.h"
#include "memory_secret_store.h"

namespace korvane {
namespace {

using testing::answer_at_once;

using Events = std::vector<std::string>;

class NoPass : public SamplingPass {
 public:
  std::optional<Sample> run() override { return std::nullopt; }
};

class LoggedEnvironment : public DeviceEnvironment {
 public:
  explicit LoggedEnvironment(Events* events) : events_(events) {}
  ~LoggedEnvironment() override { events_->push_back("host gone"); }

  std::string platform() const override { return "test"; }
  std::optional<std::string> computer_name() const override { return "bench"; }
  std::string fallback_name() const override { return "Test PC"; }

 private:
  Events* events_;
};

// Off, unless a case leaves it on for another copy whose entry cannot be rewritten.
class NoStartAtLogin : public StartAtLogin {
 public:
  explicit NoStartAtLogin(std::optional<std::string> stale_error)
      : stale_error_(std::move(stale_error)) {}
  Result<bool> is_enabled() override { return Result<bool>::success(stale_error_.has_value()); }
  Status<> enable() override { return ok_status(); }
  Status<> disable() override { return ok_status(); }
  Result<bool> names_other_executable() override { return Result<bool>::success(true); }
  Status<> rewrite_for_this_executable() override { return Status<>::failure(*stale_error_); }

 private:
  std::optional<std::string> stale_error_;
};

// A web view's storage whose clear ends when the test says ("cleared") and whose write-back runs
// at once.
class SteppedPurge : public WebStoragePurge {
 public:
  explicit SteppedPurge(Events* events) : events_(events) {}
  Status<> clear(std::function<void(Status<>)> cleared) override {
    events_->push_back("purge: clear");
    *pending_ = std::move(cleared);
    return ok_status();
  }
  void write_back(std::string, std::function<void()> ran) override {
    events_->push_back("purge: write back");
    ran();
  }
  // Shared with the shell, which outlives the host that owns this.
  std::shared_ptr<std::function<void(Status<>)>> pending_ =
      std::make_shared<std::function<void(Status<>)>>();

 private:
  Events* events_;
};

// A shell that records each call; each step can be made to fail.
class FakeShell : public Shell {
 public:
  std::optional<std::string> parts_error;
  std::optional<std::string> window_error;
  std::optional<std::string> tray_error;
  std::optional<std::string> start_at_login_error;
  int loop_exit_code = 0;
  Events events;
  // What the shell saw while it ran.
  const WindowConfig* window = nullptr;
  const TrayConfig* tray = nullptr;
  std::string device_info_in_loop;
  // Sent through the bridge while the loop runs, after device_info.
  std::vector<std::string> loop_commands;
  // Then, until end_loop: "quit" (the tray's item), "session end" (the session ends, or a
  // signal), "ready" (the page's quit_ready), "timer" (the pending timer fires), "clear" (the
  // page asks for a web storage clear), "cleared" (the web view's clear ends).
  std::vector<std::string> loop_steps;
  bool page_runs = true;
  // Whether the shell's parts carry a listener of their own beside the tray's.
  bool features_follow_tracking = false;
  std::unique_ptr<testing::MemorySecretStore> secret_store =
      std::make_unique<testing::MemorySecretStore>();

  Result<HostParts> host_parts() override {
    events.push_back("host_parts");
    if (parts_error) return Result<HostParts>::failure(*parts_error);
    auto purge = std::make_unique<SteppedPurge>(&events);
    purge_done_ = purge->pending_;
    return Result<HostParts>::success(HostParts{
        .sampling_pass = std::make_shared<NoPass>(),
        .sampling_pause = nullptr,
        .device_environment = std::make_unique<LoggedEnvironment>(&events),
        .start_at_login = std::make_unique<NoStartAtLogin>(start_at_login_error),
        .quit_ready = nullptr,
        .secret_store = std::move(secret_store),
        .web_storage_purge = std::move(purge),
        .fill_computer_facts = nullptr,
        .shell_extension = {},
        .on_tracking = features_follow_tracking ? TrackingListener([this](bool tracking) {
          events.push_back(tracking ? "features: tracking" : "features: not tracking");
        })
                                                : nullptr,
    });
  }
  Status<> open_window(const WindowConfig& config, const CommandBridge& commands) override {
    events.push_back("open_window");
    window = &config;
    bridge_ = &commands;
    if (window_error) return Status<>::failure(*window_error);
    return ok_status();
  }
  Status<> open_tray(const TrayConfig& config, TrayActions actions) override {
    events.push_back("open_tray");
    tray = &config;
    quit_ = std::move(actions.quit);
    unlock_ = std::move(actions.unlock_secret_store);
    if (tray_error) return Status<>::failure(*tray_error);
    return ok_status();
  }
  void watch_session_end(std::function<void()> ending) override {
    session_end_ = std::move(ending);
  }
  void show_window() override { events.push_back("show_window"); }
  void show_tracking(bool tracking) override {
    events.push_back(tracking ? "tray: tracking" : "tray: plain");
  }
  void show_secret_store_locked(bool locked) override {
    events.push_back(locked ? "tray: unlock needed" : "tray: unlock done");
  }
  int run_loop() override {
    events.push_back("run_loop");
    device_info_in_loop = answer_at_once(*bridge_, "device_info", "{}").text;
    // "name" or "name {json arguments}".
    for (const auto& command : loop_commands) {
      const auto space = command.find(' ');
      const std::string name = command.substr(0, space);
      const std::string args = space == std::string::npos ? "{}" : command.substr(space + 1);
      events.push_back(name + " " + answer_at_once(*bridge_, name, args).text);
    }
    for (const auto& step : loop_steps) {
      if (ended_) break;
      run_step(step);
    }
    return loop_exit_code;
  }
  bool run_page_script(std::string_view script) override {
    events.push_back(page_runs ? "script: " + std::string(script) : "script: no page");
    return page_runs;
  }
  void start_timer(int ms, std::function<void()> fired) override {
    events.push_back("timer " + std::to_string(ms) + " ms");
    timer_ = std::move(fired);
  }
  void end_loop() override {
    events.push_back("end_loop");
    ended_ = true;
  }
  void report_failure(StartStage stage, std::string_view error) override {
    events.push_back(std::string(stage == StartStage::kBuild ? "build" : "setup") +
                     " failure: " + std::string(error));
  }
  void close() override { events.push_back("close"); }

 private:
  void run_step(const std::string& step) {
    if (step == "unlock") {
      events.push_back("tray: unlock");
      unlock_();
    } else if (step == "quit") {
      events.push_back("tray: quit");
      quit_();
    } else if (step == "ready") {
      events.push_back("page: quit_ready");
      EXPECT_EQ(answer_at_once(*bridge_, "quit_ready", "{}").text, "null");
    } else if (step == "session end") {
      events.push_back("session: ending");
      session_end_();
    } else if (step == "timer" && timer_) {
      events.push_back("timer fires");
      auto fired = std::exchange(timer_, nullptr);
      fired();
    } else if (step == "clear") {
      bridge_->dispatch(
          "clear_web_storage", R"({"keep":{"korvane-device-id":"d-1"}})",
          [this](CommandAnswer answer) { events.push_back("page: cleared " + answer.text); });
    } else if (step == "cleared" && *purge_done_) {
      auto cleared = std::exchange(*purge_done_, nullptr);
      cleared(ok_status());
    }
  }

  const CommandBridge* bridge_ = nullptr;
  std::function<void()> quit_;
  std::function<void()> unlock_;
  std::function<void()> session_end_;
  std::shared_ptr<std::function<void(Status<>)>> purge_done_;
  std::function<void()> timer_;
  bool ended_ = false;
};

TEST(RunShell, PutsTheCompanionTogetherInOneOrder) {
  FakeShell shell;
  shell.loop_exit_code = 7;
  EXPECT_EQ(run_shell(shell, {"--other"}), 7);
  EXPECT_EQ(shell.events, (Events{"host_parts", "open_window", "open_tray", "show_window",
                                  "run_loop", "close", "host gone"}));
  EXPECT_EQ(shell.window, &kMainWindow);
  EXPECT_EQ(shell.tray, &kTray);
  // The window's bridge is the host's, with the shell's own pieces behind it.
  EXPECT_EQ(shell.device_info_in_loop, R"({"platform":"test","name":"bench"})");
}

TEST(RunShell, TheTrayFollowsTheSamplingThatCommandsSwitch) {
  FakeShell shell;
  shell.loop_commands = {"start_tracking", "start_tracking", "drain_samples", "stop_tracking",
                         "stop_tracking"};
  EXPECT_EQ(run_shell(shell, {"--hidden"}), 0);
  // The tray hears of a switch while its command runs, and of nothing else.
  EXPECT_EQ(shell.events,
            (Events{"host_parts", "open_window", "open_tray", "run_loop", "tray: tracking",
                    "start_tracking null", "start_tracking null", "drain_samples []", "tray: plain",
                    "stop_tracking null", "stop_tracking null", "close", "host gone"}));
}

TEST(RunShell, TheShellsFeaturesHearEachSwitchAfterTheTray) {
  FakeShell shell;
  shell.features_follow_tracking = true;
  shell.loop_commands = {"start_tracking", "start_tracking", "stop_tracking"};
  EXPECT_EQ(run_shell(shell, {"--hidden"}), 0);
  EXPECT_EQ(shell.events, (Events{"host_parts", "open_window", "open_tray", "run_loop",
                                  "tray: tracking", "features: tracking", "start_tracking null",
                                  "start_tracking null", "tray: plain", "features: not tracking",
                                  "stop_tracking null", "close", "host gone"}));
}

TEST(RunShell, TheTrayOffersTheUnlockWhileTheStoreWaitsForIt) {
  FakeShell shell;
  shell.secret_store->error = "locked: the keyring is locked";
  const std::string read = R"(read_secret {"name":"korvane-desktop-auth"})";
  shell.loop_commands = {read, read, "unlock_secret_store", read};
  shell.loop_steps = {"unlock"};
  EXPECT_EQ(run_shell(shell, {"--hidden"}), 0);
  // Told once when the store is found locked and once when the unlock answers; the tray's item
  // hands the unlock to the page.
  EXPECT_EQ(
      shell.events,
      (Events{"host_parts", "open_window", "open_tray", "run_loop", "tray: unlock needed",
              "read_secret locked: the keyring is locked",
              "read_secret locked: the keyring is locked", "tray: unlock done",
              "unlock_secret_store true", "read_secret null", "tray: unlock",
              "script: " + std::string(kUnlockSecretStoreEventScript), "close", "host gone"}));
}

TEST(RunShell, HiddenStartsWithoutShowingTheWindow) {
  FakeShell shell;
  EXPECT_EQ(run_shell(shell, {"--hidden"}), 0);
  EXPECT_EQ(shell.events,
            (Events{"host_parts", "open_window", "open_tray", "run_loop", "close", "host gone"}));
}

TEST(RunShell, AStartAtLoginEntryThatCannotBeMovedHereIsReportedAndStartUpGoesOn) {
  FakeShell shell;
  shell.start_at_login_error = "permission denied";
  EXPECT_EQ(run_shell(shell, {"--hidden"}), 0);
  EXPECT_EQ(shell.events, (Events{"host_parts", "setup failure: start at login: permission denied",
                                  "open_window", "open_tray", "run_loop", "close", "host gone"}));
}

TEST(RunShell, AFailedStepEndsStartUpWithItsStage) {
  {
    FakeShell shell;
    shell.parts_error = "no home folder";
    EXPECT_EQ(run_shell(shell, {}), kFailureExitCode);
    EXPECT_EQ(shell.events, (Events{"host_parts", "build failure: no home folder"}));
  }
  {
    FakeShell shell;
    shell.window_error = "cannot open the X display";
    EXPECT_EQ(run_shell(shell, {}), kFailureExitCode);
    EXPECT_EQ(shell.events,
              (Events{"host_parts", "open_window", "build failure: cannot open the X display",
                      "close", "host gone"}));
  }
  {
    FakeShell shell;
    shell.tray_error = "cannot add the tray icon";
    EXPECT_EQ(run_shell(shell, {}), kFailureExitCode);
    EXPECT_EQ(shell.events,
              (Events{"host_parts", "open_window", "open_tray",
                      "setup failure: cannot add the tray icon", "close", "host gone"}));
  }
}

TEST(RunShell, QuitAndTheSessionsEndGiveThePageItsGracePeriod) {
  const std::string asked = "script: " + std::string(kQuitEventScript);
  const std::string grace = "timer " + std::to_string(kQuitGraceMs) + " ms";
  const std::string hold = "timer " + std::to_string(kQuitHoldMs) + " ms";
  const struct {
    const char* what;
    std::vector<std::string> steps;
    bool page_runs;
    Events seen;  // from the first step to the loop's end
  } cases[] = {
      {"answered in time",
       {"quit", "ready", "timer"},
       true,
       {"tray: quit", grace, asked, "page: quit_ready", "end_loop"}},
      {"never answered",
       {"quit", "timer"},
       true,
       {"tray: quit", grace, asked, "timer fires", "end_loop"}},
      {"answered unasked, then asked",
       {"ready", "quit", "ready"},
       true,
       {"page: quit_ready", "tray: quit", grace, asked, "page: quit_ready", "end_loop"}},
      {"Quit twice",
       {"quit", "quit", "timer", "ready"},
       true,
       {"tray: quit", grace, asked, "tray: quit", "timer fires", "end_loop"}},
      {"answered after the grace period",
       {"quit", "timer", "ready"},
       true,
       {"tray: quit", grace, asked, "timer fires", "end_loop"}},
      {"no page to ask",
       {"quit", "timer"},
       false,
       {"tray: quit", grace, "script: no page", "end_loop"}},
      {"never asked", {"ready", "timer"}, true, {"page: quit_ready"}},
      {"session ending, answered in time",
       {"session end", "ready", "timer"},
       true,
       {"session: ending", grace, asked, "page: quit_ready", "end_loop"}},
      {"session ending, never answered",
       {"session end", "timer"},
       true,
       {"session: ending", grace, asked, "timer fires", "end_loop"}},
      // A second signal is the user (or the session) insisting: it does not wait any more.
      {"session ending twice",
       {"session end", "session end", "ready"},
       true,
       {"session: ending", grace, asked, "session: ending", "end_loop"}},
      // The end of the session while the tray's Quit runs waits for the same answer.
      {"Quit, then the session ends",
       {"quit", "session end", "ready"},
       true,
       {"tray: quit", grace, asked, "session: ending", "page: quit_ready", "end_loop"}},
      {"session ending, no page to ask",
       {"session end"},
       false,
       {"session: ending", grace, "script: no page", "end_loop"}},
      // A clear under way holds the end until its items are written back ...
      {"Quit while a web storage clear runs",
       {"clear", "quit", "ready", "cleared", "timer"},
       true,
       {"purge: clear", "tray: quit", grace, asked, "page: quit_ready", hold, "purge: write back",
        "page: cleared null", "end_loop"}},
      // ... for a bounded time only ...
      {"a clear that never ends",
       {"clear", "session end", "ready", "timer"},
       true,
       {"purge: clear", "session: ending", grace, asked, "page: quit_ready", hold, "timer fires",
        "end_loop"}},
      // ... and a clear that ended before asks for nothing.
      {"a clear that has ended",
       {"clear", "cleared", "quit", "ready"},
       true,
       {"purge: clear", "purge: write back", "page: cleared null", "tray: quit", grace, asked,
        "page: quit_ready", "end_loop"}},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    shell.loop_steps = c.steps;
    shell.page_runs = c.page_runs;
    EXPECT_EQ(run_shell(shell, {"--hidden"}), 0) << c.what;
    Events seen(shell.events.begin() + 4, shell.events.end() - 2);
    EXPECT_EQ(seen, c.seen) << c.what;
    EXPECT_EQ(shell.events.back(), "host gone") << c.what;
  }
}

TEST(BuildFailureText, NamesTheProduct) {
  EXPECT_EQ(build_failure_text("cannot open the X display"),
            "error while building Korvane: cannot open the X display");
}

}  // namespace
}  // namespace korvane
