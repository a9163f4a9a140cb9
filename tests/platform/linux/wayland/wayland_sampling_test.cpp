#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/linux_sampling_pass.h"
#include "platform/linux/wayland/idle_notifications.h"
#include "platform/linux/wayland/sampling_routes.h"
#include "platform/linux/wayland/sway_ipc.h"
#include "platform/linux/wayland/wayland_desktop_facts.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(IdleNotifications, SecondsFromTheTimeOfTheIdleEvent) {
  const struct {
    const char* what;
    std::optional<std::uint64_t> idle_event_ms;
    std::uint64_t now_ms;
    double seconds;
  } cases[] = {
      {"no event yet, or resumed", std::nullopt, 1'700'000'000'000, 0.0},
      {"the event just came: the threshold has passed", 1'700'000'000'000, 1'700'000'000'000, 1.0},
      {"2.5 s after the event", 1'700'000'000'000, 1'700'000'002'500, 3.5},
      {"3 minutes after", 1'700'000'000'000, 1'700'000'179'000, 180.0},
      {"the clock stepped back behind the event", 1'700'000'000'000, 1'699'999'990'000, 1.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(idle_seconds_since_notification(c.idle_event_ms, c.now_ms), c.seconds)
        << c.what;

  IdleNotifications state;
  EXPECT_EQ(state.idle_seconds(5'000), 0.0);
  state.on_idle(5'000);
  EXPECT_DOUBLE_EQ(state.idle_seconds(7'250), 3.25);
  state.on_resumed();
  EXPECT_EQ(state.idle_seconds(7'300), 0.0);
}

// --- sway's IPC

std::string window_json(int id, const std::string& app_id, int pid, const std::string& title,
                        bool focused = false) {
  return R"({"id":)" + std::to_string(id) + R"(,"type":"con","focused":)" +
         (focused ? "true" : "false") + R"(,"pid":)" + std::to_string(pid) + R"(,"app_id":)" +
         (app_id.empty() ? "null" : "\"" + app_id + "\"") + R"(,"name":")" + title +
         R"(","nodes":[],"floating_nodes":[]})";
}

std::string tree_json(const std::string& windows, bool workspace_focused = false) {
  return R"({"id":1,"type":"root","focused":false,"nodes":[{"id":3,"type":"output","nodes":[)"
         R"({"id":4,"type":"workspace","name":"1","focused":)" +
         std::string(workspace_focused ? "true" : "false") + R"(,"nodes":[)" + windows +
         R"(],"floating_nodes":[]}]}]})";
}

std::string event_json(const std::string& change, const std::string& container) {
  return R"({"change":")" + change + R"(","container":)" + container + "}";
}

struct Front {
  std::string app_id;
  std::optional<pid_t> pid;
  std::string title;
  bool operator==(const Front&) const = default;
};

std::optional<Front> front(const SwayFocus& focus) {
  const auto w = focus.focused();
  if (!w) return std::nullopt;
  return Front{w->app_id, w->pid, w->title};
}

TEST(SwayFocus, TheFocusedWindowFromTreesAndEvents) {
  const std::string xwayland =
      R"({"id":9,"type":"floating_con","focused":true,"pid":77,"app_id":null,"name":"xterm",)"
      R"("window_properties":{"class":"XTerm","instance":"xterm"}})";
  const struct {
    const char* what;
    std::vector<std::pair<char, std::string>> feed;  // 't'ree, 'w'indow event, 'c'lear
    std::optional<Front> expected;
  } cases[] = {
      {"the focused window in the first tree",
       {{'t', tree_json(window_json(5, "firefox", 100, "News") + "," +
                        window_json(6, "foot", 200, "shell", true))}},
       Front{"foot", 200, "shell"}},
      {"an XWayland window goes by its X class",
       {{'t', tree_json(window_json(5, "firefox", 100, "News") + "," + xwayland)}},
       Front{"XTerm", 77, "xterm"}},
      {"a focused workspace: nothing in front",
       {{'t', tree_json(window_json(5, "firefox", 100, "News"), true)}},
       std::nullopt},
      {"a tree that does not parse", {{'t', "{\"nodes\":["}}, std::nullopt},
      {"focus moves",
       {{'t', tree_json(window_json(5, "firefox", 100, "News", true))},
        {'w', event_json("focus", window_json(6, "foot", 200, "shell"))}},
       Front{"foot", 200, "shell"}},
      {"the focused window's title changes",
       {{'t', tree_json(window_json(5, "firefox", 100, "News", true))},
        {'w', event_json("title", window_json(5, "firefox", 100, "Docs"))}},
       Front{"firefox", 100, "Docs"}},
      {"another window's title changes",
       {{'t', tree_json(window_json(5, "firefox", 100, "News", true))},
        {'w', event_json("title", window_json(6, "foot", 200, "vim"))}},
       Front{"firefox", 100, "News"}},
      {"the focused window closes",
       {{'t', tree_json(window_json(5, "firefox", 100, "News", true))},
        {'w', event_json("close", window_json(5, "firefox", 100, "News"))}},
       std::nullopt},
      // sway announces the next window's focus before the closed one's close.
      {"the previous window closes after focus moved on",
       {{'t', tree_json(window_json(5, "firefox", 100, "News", true))},
        {'w', event_json("focus", window_json(6, "foot", 200, "shell"))},
        {'w', event_json("close", window_json(5, "firefox", 100, "News"))}},
       Front{"foot", 200, "shell"}},
      {"an event without a container changes nothing",
       {{'t', tree_json(window_json(5, "firefox", 100, "News", true))},
        {'w', R"({"change":"focus"})"},
        {'w', "not json"}},
       Front{"firefox", 100, "News"}},
      {"sway went away",
       {{'t', tree_json(window_json(5, "firefox", 100, "News", true))}, {'c', ""}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SwayFocus focus;
    for (const auto& [kind, json] : c.feed) {
      if (kind == 't') focus.on_tree(json);
      if (kind == 'w') focus.on_window_event(json);
      if (kind == 'c') focus.clear();
    }
    EXPECT_EQ(front(focus), c.expected) << c.what;
  }
}

TEST(SwayFocus, OnlyAWorkspaceSwitchAsksForAFreshTree) {
  SwayFocus focus;
  EXPECT_EQ(focus.on_workspace_event(R"({"change":"focus","current":{"id":4}})"),
            SwayFocus::Next::get_tree);
  for (const char* event : {R"({"change":"init"})", R"({"change":"rename"})", "[]", "{"})
    EXPECT_EQ(focus.on_workspace_event(event), SwayFocus::Next::nothing) << event;
}

TEST(SwayIpcFraming, MessagesAndHeaders) {
  const std::string get_tree = sway_ipc::message(sway_ipc::kGetTree, "");
  ASSERT_EQ(get_tree.size(), sway_ipc::kHeaderSize);
  EXPECT_EQ(get_tree.substr(0, 6), "i3-ipc");
  const auto header =
      sway_ipc::parse_header(sway_ipc::message(sway_ipc::kSubscribe, "[\"window\"]"));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->type, sway_ipc::kSubscribe);
  EXPECT_EQ(header->length, 10u);
  EXPECT_EQ(sway_ipc::parse_header("i3-ip"), std::nullopt);
  EXPECT_EQ(sway_ipc::parse_header("xx-ipc" + std::string(8, '\0')), std::nullopt);
}

// --- choosing the route

struct FakeFocus : FocusSource {
  std::optional<FocusedWindow> focused() const override { return std::nullopt; }
};
struct FakeIdle : IdleSource {
  std::optional<double> idle_seconds(std::uint64_t) const override { return 0.0; }
};

TEST(ChooseRoutes, ByWhatIsPresent) {
  const struct {
    const char* what;
    std::optional<std::string> wayland_display;
    std::vector<std::string> present;
    std::string focus;  // "X11" or the route's name
    std::string idle;   // empty: none
    std::vector<std::string> opened;
  } cases[] = {
      {"an X session", std::nullopt, {"sway", "wlr", "ext", "kde"}, "X11", "", {}},
      {"an empty WAYLAND_DISPLAY is none", "", {"sway", "wlr"}, "X11", "", {}},
      {"sway: its IPC, and the first idle protocol",
       "wayland-1",
       {"sway", "wlr", "kde"},
       "sway",
       "kde",
       {"sway", "ext", "kde"}},
      {"another wlroots compositor",
       "wayland-0",
       {"wlr", "ext", "kde"},
       "wlr",
       "ext",
       {"sway", "wlr", "ext"}},
      {"KDE Plasma",
       "wayland-0",
       {"kwin", "ext", "kde"},
       "kwin",
       "ext",
       {"sway", "wlr", "kwin", "ext"}},
      {"GNOME with the extension",
       "wayland-0",
       {"gnome", "mutter"},
       "gnome",
       "mutter",
       {"sway", "wlr", "kwin", "gnome", "ext", "kde", "mutter"}},
      {"GNOME without the extension: X11 programs, idle from the desktop",
       "wayland-0",
       {"mutter"},
       "X11",
       "mutter",
       {"sway", "wlr", "kwin", "gnome", "ext", "kde", "mutter"}},
      {"nothing offered",
       "wayland-0",
       {},
       "X11",
       "",
       {"sway", "wlr", "kwin", "gnome", "ext", "kde", "mutter"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    const auto is_present = [&c](const std::string& name) {
      return std::find(c.present.begin(), c.present.end(), name) != c.present.end();
    };
    std::vector<FocusRoute> focus;
    for (const char* name : {"sway", "wlr", "kwin", "gnome"}) {
      focus.push_back({name, [&, name]() -> std::unique_ptr<FocusSource> {
                         opened.push_back(name);
                         if (!is_present(name)) return nullptr;
                         return std::make_unique<FakeFocus>();
                       }});
    }
    std::vector<IdleRoute> idle;
    for (const char* name : {"ext", "kde", "mutter"}) {
      idle.push_back({name, [&, name]() -> std::unique_ptr<IdleSource> {
                        opened.push_back(name);
                        if (!is_present(name)) return nullptr;
                        return std::make_unique<FakeIdle>();
                      }});
    }
    const auto env = [&c](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "WAYLAND_DISPLAY") return c.wayland_display;
      return std::nullopt;
    };
    const ChosenRoutes chosen = choose_routes(env, focus, idle);
    EXPECT_EQ(chosen.x11_focus ? "X11" : chosen.focus_name, c.focus) << c.what;
    EXPECT_EQ(chosen.x11_focus, chosen.focus == nullptr) << c.what;
    EXPECT_EQ(chosen.idle ? chosen.idle_name : "", c.idle) << c.what;
    EXPECT_EQ(opened, c.opened) << c.what;
  }
}

// --- the sampling pass over Wayland sources

// A focus source that answers a new window at each reading, as a desktop whose focus moves
// between two passes would.
class ScriptedFocus : public FocusSource {
 public:
  explicit ScriptedFocus(std::vector<std::optional<FocusedWindow>> readings)
      : readings_(std::move(readings)) {}
  std::optional<FocusedWindow> focused() const override {
    if (next_ >= readings_.size()) return std::nullopt;
    return readings_[next_++];
  }

 private:
  std::vector<std::optional<FocusedWindow>> readings_;
  mutable std::size_t next_ = 0;
};

class FixedIdle : public IdleSource {
 public:
  std::optional<double> idle_seconds(std::uint64_t) const override { return 4.5; }
};

class FakeSystem {
 public:
  FakeSystem() {
    std::string pattern = (fs::temp_directory_path() / "korvane-wayland-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "proc/100");
    fs::create_symlink("/usr/lib/chromium/chromium", root_ / "proc/100/exe");
    fs::create_directories(root_ / "proc/200/root");
    fs::create_symlink("/app/chrome/chrome", root_ / "proc/200/exe");
    std::ofstream(root_ / "proc/200/root/.flatpak-info")
        << "[Application]\nname=com.google.Chrome\n";
    fs::create_directories(root_ / "data/applications");
    std::ofstream(root_ / "data/applications/org.example.Browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=B\nExec=/opt/browser/vivaldi-bin %U\n";
  }
  ~FakeSystem() { fs::remove_all(root_); }
  NamingRoots roots() const { return {.proc = root_ / "proc", .data_dirs = {root_ / "data"}}; }

 private:
  fs::path root_;
};

TEST(WaylandSamplingPass, TheSameSampleAsUnderX11) {
  const FakeSystem system;
  const struct {
    const char* what;
    std::optional<FocusedWindow> window;
    std::optional<std::string> app_id;  // nullopt: no sample
    std::optional<std::string> title;
  } cases[] = {
      {"pid route, a browser", FocusedWindow{"chromium", 100, "News"}, "chromium", "News"},
      {"a sandboxed browser goes by its sandbox id",
       FocusedWindow{"com.google.Chrome", 200, "Mail"}, "com.google.chrome", "Mail"},
      {"no pid: the desktop entry's program",
       FocusedWindow{"org.example.Browser", std::nullopt, "Docs"}, "vivaldi-bin", "Docs"},
      {"no pid and no entry: the app id itself",
       FocusedWindow{"org.gnome.TextEditor", std::nullopt, "notes.txt"}, "org.gnome.texteditor",
       std::nullopt},
      {"a pid that is gone: the app id", FocusedWindow{"Foot", 999, "shell"}, "foot", std::nullopt},
      {"a title that is not UTF-8 is made valid",
       FocusedWindow{"chromium", 100, "caf\xe9 \xf0\x9f\x98\x80"}, "chromium",
       "caf\xef\xbf\xbd \xf0\x9f\x98\x80"},
      {"nothing in front", std::nullopt, std::nullopt, std::nullopt},
      {"neither pid nor app id", FocusedWindow{"", std::nullopt, "x"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    LinuxSamplingPass pass(std::make_unique<WaylandDesktopFacts>(
        std::make_unique<ScriptedFocus>(std::vector{c.window}), std::make_unique<FixedIdle>(),
        system.roots()));
    const auto sample = pass.run();
    ASSERT_EQ(sample.has_value(), c.app_id.has_value()) << c.what;
    if (!sample) continue;
    EXPECT_EQ(sample->app_id, *c.app_id) << c.what;
    EXPECT_EQ(sample->app_name, *c.app_id) << c.what;
    EXPECT_EQ(sample->title, c.title) << c.what;
    EXPECT_EQ(sample->domain, std::nullopt);
    EXPECT_DOUBLE_EQ(sample->idle_sec, 4.5) << c.what;
  }
}

TEST(WaylandSamplingPass, OneReadingOfTheFocusPerPass) {
  const FakeSystem system;
  // The focus moves while a pass runs: the pass keeps the window it read first, never the pid of
  // one window with the title of another.
  LinuxSamplingPass pass(std::make_unique<WaylandDesktopFacts>(
      std::make_unique<ScriptedFocus>(std::vector<std::optional<FocusedWindow>>{
          FocusedWindow{"chromium", 100, "first"}, FocusedWindow{"secret", 300, "second"}}),
      nullptr, system.roots()));
  const auto first = pass.run();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->app_id, "chromium");
  EXPECT_EQ(first->title, "first");
  EXPECT_EQ(first->idle_sec, 0.0);  // no idle source
  const auto second = pass.run();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->app_id, "secret");
  EXPECT_EQ(second->title, std::nullopt);
}

}  // namespace
}  // namespace korvane
