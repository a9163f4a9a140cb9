#include "core/computer_facts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "answer_at_once.h"
#include "core/host.h"
#include "core/tray_config.h"
#include "core/watched_secret_store.h"
#include "fake_sampling.h"
#include "memory_secret_store.h"

namespace korvane {
namespace {

using testing::answer_at_once;

TEST(ComputerFacts, EveryFieldHasItsWireWordAndAbsentOnesAreNull) {
  ComputerFacts facts;
  facts.platform = "linux";
  facts.desktop = "gnome";
  facts.focus_route = FocusRoute::kNone;
  facts.focus_problem = FocusProblem::kGnomeExtensionOff;
  facts.idle_route = IdleRoute::kGnome;
  facts.browsers = {
      {.name = "Firefox",
       .reach = BrowserReach::kConnected,
       .sandbox = "",
       .last_report_sec_ago = 3},
      {.name = "Chromium",
       .reach = BrowserReach::kRegistered,
       .sandbox = "",
       .last_report_sec_ago = std::nullopt},
      {.name = "org.mozilla.firefox",
       .reach = BrowserReach::kSandboxed,
       .sandbox = "flatpak",
       .last_report_sec_ago = std::nullopt},
  };
  facts.secret_store = SecretStoreState::kLocked;
  facts.start_at_login = StartAtLoginState::kMended;
  facts.tray = TrayState::kNoHost;
  EXPECT_EQ(computer_facts_json(facts).dump(),
            R"({"platform":"linux","desktop":"gnome","focusRoute":null,)"
            R"("focusProblem":"gnome-extension-off","idleRoute":"gnome","browsers":[)"
            R"({"name":"Firefox","reach":"connected","sandbox":null,"lastReportSecAgo":3},)"
            R"({"name":"Chromium","reach":"registered","sandbox":null,"lastReportSecAgo":null},)"
            R"({"name":"org.mozilla.firefox","reach":"sandboxed","sandbox":"flatpak",)"
            R"("lastReportSecAgo":null}],"secretStore":"locked","startAtLogin":"mended",)"
            R"("tray":"no-host"})");

  const ComputerFacts unknown;
  const auto wire = computer_facts_json(unknown);
  EXPECT_TRUE(wire["focusRoute"].is_null());
  EXPECT_TRUE(wire["idleRoute"].is_null());
  EXPECT_TRUE(wire["secretStore"].is_null());
  EXPECT_TRUE(wire["startAtLogin"].is_null());
  EXPECT_TRUE(wire["browsers"].is_array());
}

TEST(ComputerFacts, TheTrayTellsOnlyWhatStopsTheCompanionFromDoingItsJob) {
  struct Case {
    FocusRoute focus;
    IdleRoute idle;
    std::optional<std::string_view> notice;
  };
  const Case cases[] = {
      {FocusRoute::kX11, IdleRoute::kX11, std::nullopt},
      {FocusRoute::kWindows, IdleRoute::kWindows, std::nullopt},
      {FocusRoute::kNone, IdleRoute::kGnome, kTray.blind_tooltip},
      {FocusRoute::kNone, IdleRoute::kNone, kTray.blind_tooltip},
      {FocusRoute::kX11, IdleRoute::kNone, kTray.no_idle_tooltip},
  };
  for (const auto& c : cases) {
    ComputerFacts facts;
    facts.focus_route = c.focus;
    facts.idle_route = c.idle;
    const auto notice = tray_notice(facts);
    ASSERT_EQ(notice.has_value(), c.notice.has_value());
    if (notice) {
      EXPECT_EQ(*notice, *c.notice);
    }
  }
}

TEST(WatchedSecretStore, RemembersWhereTheLastAnswerLeftTheSignIn) {
  struct Case {
    SecretStoreState before;
    bool ok;
    std::string_view error;
    SecretStoreState after;
  };
  const Case cases[] = {
      {SecretStoreState::kUnknown, true, "", SecretStoreState::kSystem},
      {SecretStoreState::kLocked, true, "", SecretStoreState::kSystem},
      {SecretStoreState::kUnknown, false, "unavailable: no Secret Service",
       SecretStoreState::kNone},
      {SecretStoreState::kUnknown, false, "locked: the keyring is locked",
       SecretStoreState::kLocked},
      {SecretStoreState::kSystem, false, "cancelled: dismissed", SecretStoreState::kLocked},
      {SecretStoreState::kUnknown, false, "timeout: no answer", SecretStoreState::kLocked},
      // A store that answered once and then refuses one write is still there and open.
      {SecretStoreState::kSystem, false, "refused: too big", SecretStoreState::kSystem},
      {SecretStoreState::kUnknown, false, "refused: odd", SecretStoreState::kLocked},
  };
  for (const auto& c : cases)
    EXPECT_EQ(secret_store_state_after(c.before, c.ok, c.error), c.after) << c.error;
}

TEST(WatchedSecretStore, PassesCallsOnAndNotesTheirAnswers) {
  auto inner = std::make_unique<testing::MemorySecretStore>();
  auto* memory = inner.get();
  WatchedSecretStore store(std::move(inner));
  EXPECT_EQ(store.state(), SecretStoreState::kUnknown);

  memory->error = "locked: the keyring is locked";
  bool failed = false;
  store.read("korvane-desktop-auth",
             [&](Result<std::optional<std::string>> value) { failed = !value; });
  EXPECT_TRUE(failed);
  EXPECT_EQ(store.state(), SecretStoreState::kLocked);

  memory->error.reset();
  store.write("korvane-desktop-auth", "token", [](Status<>) {});
  EXPECT_EQ(memory->entries.at("korvane-desktop-auth"), "token");
  EXPECT_EQ(store.state(), SecretStoreState::kSystem);
}

// An entry that, once read, says whether it names this copy; rewriting makes it this copy's.
class EntryOfAnotherCopy : public StartAtLogin {
 public:
  Result<bool> is_enabled() override { return Result<bool>::success(on); }
  Status<> enable() override {
    on = true;
    other = false;
    return ok_status();
  }
  Status<> disable() override {
    on = false;
    return ok_status();
  }
  Result<bool> names_other_executable() override { return Result<bool>::success(other); }

  bool on = true;
  bool other = true;
};

class NoEnvironment : public DeviceEnvironment {
 public:
  std::string platform() const override { return "linux"; }
  std::optional<std::string> computer_name() const override { return std::nullopt; }
  std::string fallback_name() const override { return "Linux PC"; }
};

class NoPass : public SamplingPass {
 public:
  std::optional<Sample> run() override { return std::nullopt; }
};

struct HostOver {
  explicit HostOver(bool other_copy) {
    auto made_entry = std::make_unique<EntryOfAnotherCopy>();
    made_entry->other = other_copy;
    entry = made_entry.get();
    auto made_store = std::make_unique<testing::MemorySecretStore>();
    store = made_store.get();
    host = std::make_unique<Host>(HostParts{
        .sampling_pass = std::make_shared<NoPass>(),
        .sampling_pause = nullptr,
        .device_environment = std::make_unique<NoEnvironment>(),
        .start_at_login = std::move(made_entry),
        .quit_ready = nullptr,
        .secret_store = std::move(made_store),
        .web_storage_purge = nullptr,
        .fill_computer_facts =
            [](ComputerFacts& facts) {
              facts.focus_route = FocusRoute::kX11;
              facts.idle_route = IdleRoute::kX11;
              facts.tray = TrayState::kNoHost;
            },
        .shell_extension = {},
    });
  }
  nlohmann::json facts() const {
    return nlohmann::json::parse(answer_at_once(host->bridge(), "desktop_facts", "{}").text);
  }

  EntryOfAnotherCopy* entry;
  testing::MemorySecretStore* store;
  std::unique_ptr<Host> host;
};

TEST(DesktopFactsCommand, JoinsTheShellsFactsWithTheHostsOwn) {
  HostOver over(/*other_copy=*/false);
  ASSERT_TRUE(over.host->follow_running_executable());
  auto facts = over.facts();
  EXPECT_EQ(facts["platform"], "linux");
  EXPECT_EQ(facts["focusRoute"], "x11");
  EXPECT_EQ(facts["tray"], "no-host");
  EXPECT_EQ(facts["startAtLogin"], "on");
  EXPECT_TRUE(facts["secretStore"].is_null());

  // The store's answers to the page's own calls are what the facts say of it.
  over.store->error = "unavailable: no Secret Service on the session bus";
  EXPECT_FALSE(
      answer_at_once(over.host->bridge(), "read_secret", R"({"name":"korvane-desktop-auth"})").ok);
  EXPECT_EQ(over.facts()["secretStore"], "none");
}

TEST(DesktopFactsCommand, AnEntryOfAnotherCopyIsMendedUntilSwitchedOff) {
  HostOver over(/*other_copy=*/true);
  ASSERT_TRUE(over.host->follow_running_executable());
  EXPECT_FALSE(over.entry->other);
  EXPECT_EQ(over.facts()["startAtLogin"], "mended");

  EXPECT_EQ(answer_at_once(over.host->bridge(), "plugin:autostart|disable", "{}").text, "null");
  EXPECT_EQ(over.facts()["startAtLogin"], "off");
  EXPECT_EQ(answer_at_once(over.host->bridge(), "plugin:autostart|enable", "{}").text, "null");
  EXPECT_EQ(over.facts()["startAtLogin"], "on");
}

TEST(DesktopFactsCommand, AnEntryThatIsOffIsNotMended) {
  HostOver over(/*other_copy=*/true);
  over.entry->on = false;
  ASSERT_TRUE(over.host->follow_running_executable());
  EXPECT_TRUE(over.entry->other);
  EXPECT_EQ(over.facts()["startAtLogin"], "off");
}

}  // namespace
}  // namespace korvane
