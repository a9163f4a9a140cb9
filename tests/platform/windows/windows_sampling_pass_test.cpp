#include "platform/windows/windows_sampling_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/windows/windows_browsers.h"

namespace korvane {
namespace {

constexpr std::uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;
// 2025-01-01 00:00:00.123 UTC as a FILETIME.
constexpr std::uint64_t kNewYear = kFiletimeUnixEpoch + 17'356'896'001'230'000ULL;

// A steerable Win32: what is in front, what the process's path and the window's text are, and
// the clocks. It behaves as the real calls do at their limits (a path that leaves no room for
// the terminating zero fails; the text is cut to the room offered) and records every call.
class FakeWin32 : public Win32Api {
 public:
  WindowHandle window = 0x1001;
  std::uint32_t pid = 4242;
  ProcessHandle process = 0x2002;
  std::u16string path = uR"(C:\Program Files\Google\Chrome\Application\chrome.exe)";
  bool query_fails = false;
  std::optional<std::uint32_t> reported_size;  // a size the call reports instead of the true one
  std::u16string title = u"Inbox - Mail";
  std::optional<int> copied_override;  // a count the call returns instead of the true one
  std::uint64_t filetime = kNewYear;
  std::optional<std::uint32_t> last_input = 997'500;
  std::uint32_t tick = 1'000'000;
  // The foreground window's children, in the order EnumChildWindows gives them.
  struct ChildWindow {
    WindowHandle handle;
    std::u16string class_name;
    std::uint32_t pid;
  };
  std::vector<ChildWindow> children;
  // Processes other than the foreground window's owner, by pid: their image paths. A pid not
  // listed cannot be opened.
  std::map<std::uint32_t, std::u16string> other_paths;

  std::vector<std::string> calls;
  std::vector<ProcessHandle> opened;
  std::vector<ProcessHandle> closed;
  std::uint32_t size_offered = 0;
  bool path_buffer_zeroed = false;
  int capacity_offered = 0;
  bool title_buffer_zeroed = false;

  WindowHandle foreground_window() override {
    calls.push_back("foreground_window");
    return window;
  }
  std::uint32_t window_process_id(WindowHandle w) override {
    calls.push_back("window_process_id");
    if (const ChildWindow* child = child_window(w)) return child->pid;
    EXPECT_EQ(w, window);
    return pid;
  }
  ProcessHandle open_process_limited_query(std::uint32_t p) override {
    calls.push_back("open_process");
    const ProcessHandle handle =
        p == pid ? process : (other_paths.contains(p) ? other_process(p) : kNullProcess);
    if (handle != kNullProcess && handle != kInvalidProcess) opened.push_back(handle);
    return handle;
  }
  void close_process(ProcessHandle p) override {
    calls.push_back("close_process");
    closed.push_back(p);
  }
  bool query_full_process_image_name(ProcessHandle p, char16_t* buffer,
                                     std::uint32_t& size) override {
    calls.push_back("query_image_name");
    const bool other = p != process;
    const std::u16string queried = other ? path_of_other(p) : path;
    if (!other) {
      size_offered = size;
      path_buffer_zeroed = std::all_of(buffer, buffer + size, [](char16_t u) { return u == 0; });
    }
    if ((query_fails && !other) || queried.size() >= size) return false;
    std::copy(queried.begin(), queried.end(), buffer);
    buffer[queried.size()] = 0;
    const auto true_size = static_cast<std::uint32_t>(queried.size());
    size = other ? true_size : reported_size.value_or(true_size);
    return true;
  }
  int window_text(WindowHandle w, char16_t* buffer, int capacity) override {
    calls.push_back("window_text");
    EXPECT_EQ(w, window);
    capacity_offered = capacity;
    title_buffer_zeroed = std::all_of(buffer, buffer + capacity, [](char16_t u) { return u == 0; });
    const auto copied = std::min(title.size(), static_cast<std::size_t>(capacity - 1));
    std::copy_n(title.begin(), copied, buffer);
    buffer[copied] = 0;
    return copied_override.value_or(static_cast<int>(copied));
  }
  // "EnumChildWindows continues until the last child window is enumerated or the callback
  // function returns FALSE." "If a child window has created child windows of its own,
  // EnumChildWindows enumerates those windows as well": the list stands for all of them.
  void enumerate_child_windows(WindowHandle parent,
                               const std::function<bool(WindowHandle)>& visit) override {
    calls.push_back("enumerate_children");
    EXPECT_EQ(parent, window);
    for (const ChildWindow& child : children) {
      if (!visit(child.handle)) return;
    }
  }
  // GetClassNameW: "otherwise, the class name string is truncated to nMaxCount-1 characters."
  // "If the function succeeds, the return value is the number of characters copied to the
  // buffer, not including the terminating null character. If the function fails, the return
  // value is zero."
  int window_class_name(WindowHandle w, char16_t* buffer, int capacity) override {
    calls.push_back("class_name");
    const ChildWindow* child = child_window(w);
    if (child == nullptr) return 0;
    const auto copied = std::min(child->class_name.size(), static_cast<std::size_t>(capacity - 1));
    std::copy_n(child->class_name.begin(), copied, buffer);
    buffer[copied] = 0;
    return static_cast<int>(copied);
  }
  std::uint64_t precise_system_time() override {
    calls.push_back("system_time");
    return filetime;
  }
  std::optional<std::uint32_t> last_input_tick() override {
    calls.push_back("last_input");
    return last_input;
  }
  std::uint32_t tick_count() override {
    calls.push_back("tick_count");
    return tick;
  }

 private:
  static ProcessHandle other_process(std::uint32_t p) { return 0x30000 + p; }
  std::u16string path_of_other(ProcessHandle p) const {
    for (const auto& [other_pid, other_path] : other_paths) {
      if (other_process(other_pid) == p) return other_path;
    }
    ADD_FAILURE() << "query of an unknown process handle " << p;
    return {};
  }
  const ChildWindow* child_window(WindowHandle w) const {
    const auto found =
        std::ranges::find_if(children, [w](const ChildWindow& c) { return c.handle == w; });
    return found == children.end() ? nullptr : &*found;
  }
};

std::optional<Sample> run_pass(FakeWin32& api) {
  WindowsSamplingPass pass(api);
  return pass.run();
}

struct SampleCase {
  const char* name;
  std::function<void(FakeWin32&)> setup;
  const char* app_id;
  const char* app_name;
  std::optional<std::string> title;
  bool browser;
};

TEST(WindowsSamplingPass, DerivesTheApplicationAndTheBrowserTitle) {
  const auto path = [](std::u16string p) { return [p](FakeWin32& api) { api.path = p; }; };
  const SampleCase cases[] = {
      {"chrome under Program Files", [](FakeWin32&) {}, "chrome.exe", "chrome", "Inbox - Mail",
       true},
      {"upper-case extension, not a browser", path(uR"(C:\Tools\MyTool.EXE)"), "mytool.exe",
       "mytool", std::nullopt, false},
      {"doubled extension", path(uR"(C:\Setup\setup.exe.exe)"), "setup.exe.exe", "setup",
       std::nullopt, false},
      {"bare extension", path(uR"(C:\Odd\.exe)"), ".exe", "", std::nullopt, false},
      {"other extension", path(uR"(C:\Windows\System32\screensaver.scr)"), "screensaver.scr",
       "screensaver.scr", std::nullopt, false},
      {"browser in capitals", path(uR"(C:\Program Files (x86)\Microsoft\Edge\MSEDGE.EXE)"),
       "msedge.exe", "msedge", "Inbox - Mail", true},
      {"browser helper is not a browser", path(uR"(C:\Chrome\chrome_proxy.exe)"),
       "chrome_proxy.exe", "chrome_proxy", std::nullopt, false},
      {"capital sigma at the end of the name", path(u"C:\\Apps\\\u039F\u0394\u039F\u03A3"),
       "\xce\xbf\xce\xb4\xce\xbf\xcf\x82", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82", std::nullopt, false},
      {"no backslash at all", path(u"vivaldi.exe"), "vivaldi.exe", "vivaldi", "Inbox - Mail", true},
      {"unpaired surrogate in the name",
       path(std::u16string(u"C:\\x") + char16_t{0xD800} + u".exe"), "x\xef\xbf\xbd.exe",
       "x\xef\xbf\xbd", std::nullopt, false},
      {"longest path that fits: 1023 units",
       path(u"C:\\" + std::u16string(1023 - 3 - 12, u'a') + u"\\FIREFOX.EXE"), "firefox.exe",
       "firefox", "Inbox - Mail", true},
      {"browser with an empty title", [](FakeWin32& api) { api.title = u""; }, "chrome.exe",
       "chrome", std::nullopt, true},
      {"title that cannot be read", [](FakeWin32& api) { api.copied_override = 0; }, "chrome.exe",
       "chrome", std::nullopt, true},
      {"negative count", [](FakeWin32& api) { api.copied_override = -1; }, "chrome.exe", "chrome",
       std::nullopt, true},
      {"600-unit title cut to 511", [](FakeWin32& api) { api.title = std::u16string(600, u'x'); },
       "chrome.exe", "chrome", std::string(511, 'x'), true},
      {"count beyond the room offered is not trusted",
       [](FakeWin32& api) {
         api.title = std::u16string(600, u'y');
         api.copied_override = 4000;
       },
       "chrome.exe", "chrome", std::string(511, 'y'), true},
      {"title with a character outside the BMP", [](FakeWin32& api) { api.title = u"a\U0001F600"; },
       "chrome.exe", "chrome", "a\xf0\x9f\x98\x80", true},
      {"title cut through a surrogate pair",
       [](FakeWin32& api) { api.title = std::u16string(510, u'z') + u"\U0001F600"; }, "chrome.exe",
       "chrome", std::string(510, 'z') + "\xef\xbf\xbd", true},
  };
  for (const SampleCase& c : cases) {
    FakeWin32 api;
    c.setup(api);
    const auto sample = run_pass(api);
    ASSERT_TRUE(sample) << c.name;
    EXPECT_EQ(sample->app_id, c.app_id) << c.name;
    EXPECT_EQ(sample->app_name, c.app_name) << c.name;
    EXPECT_EQ(sample->title, c.title) << c.name;
    EXPECT_EQ(sample->domain, std::nullopt) << c.name;
    EXPECT_EQ(sample->section, std::nullopt) << c.name;
    // The text of any other window is never read.
    EXPECT_EQ(std::ranges::count(api.calls, "window_text"), c.browser ? 1 : 0) << c.name;
  }
}

TEST(WindowsSamplingPass, NothingIdentifiableInFrontGivesNoSample) {
  struct Case {
    const char* name;
    std::function<void(FakeWin32&)> setup;
    bool opened;  // whether a process handle was obtained and so must be closed
  };
  const Case cases[] = {
      {"no foreground window", [](FakeWin32& api) { api.window = Win32Api::kNoWindow; }, false},
      {"owner process id 0", [](FakeWin32& api) { api.pid = 0; }, false},
      {"process cannot be opened", [](FakeWin32& api) { api.process = Win32Api::kNullProcess; },
       false},
      {"invalid handle", [](FakeWin32& api) { api.process = Win32Api::kInvalidProcess; }, false},
      {"path query fails", [](FakeWin32& api) { api.query_fails = true; }, true},
      {"path of 1024 units does not fit",
       [](FakeWin32& api) { api.path = u"C:\\" + std::u16string(1021, u'a'); }, true},
      {"path far too long", [](FakeWin32& api) { api.path = std::u16string(40000, u'a'); }, true},
      {"success with a size that leaves no room for the zero",
       [](FakeWin32& api) { api.reported_size = 1024; }, true},
  };
  for (const Case& c : cases) {
    FakeWin32 api;
    c.setup(api);
    EXPECT_EQ(run_pass(api), std::nullopt) << c.name;
    if (c.opened) {
      EXPECT_EQ(api.closed, std::vector<Win32Api::ProcessHandle>{api.process}) << c.name;
    } else {
      EXPECT_TRUE(api.closed.empty()) << c.name;
    }
    EXPECT_EQ(std::ranges::count(api.calls, "window_text"), 0) << c.name;
    EXPECT_EQ(std::ranges::count(api.calls, "system_time"), 0) << c.name;
  }
}

TEST(WindowsSamplingPass, TimeAndIdleSeconds) {
  struct Case {
    const char* name;
    std::function<void(FakeWin32&)> setup;
    std::uint64_t ts;
    double idle_sec;
  };
  const Case cases[] = {
      {"last key press 2.5 s ago", [](FakeWin32&) {}, 1'735'689'600'123ULL, 2.5},
      {"last input three minutes ago", [](FakeWin32& api) { api.last_input = api.tick - 180'000; },
       1'735'689'600'123ULL, 180.0},
      {"tick count wrapped since the input",
       [](FakeWin32& api) {
         api.last_input = 0xFFFFFFFFu - 999;
         api.tick = 3000;
       },
       1'735'689'600'123ULL, 4.0},
      {"last input cannot be read", [](FakeWin32& api) { api.last_input = std::nullopt; },
       1'735'689'600'123ULL, 0.0},
      {"clock before 1970", [](FakeWin32& api) { api.filetime = kFiletimeUnixEpoch - 1; }, 0, 2.5},
      {"clock at 1601", [](FakeWin32& api) { api.filetime = 0; }, 0, 2.5},
  };
  for (const Case& c : cases) {
    FakeWin32 api;
    c.setup(api);
    const auto sample = run_pass(api);
    ASSERT_TRUE(sample) << c.name;
    EXPECT_EQ(sample->ts, c.ts) << c.name;
    EXPECT_DOUBLE_EQ(sample->idle_sec, c.idle_sec) << c.name;
  }
}

TEST(WindowsSamplingPass, ClosesRightAfterTheQueryAndReadsTheTimeAfterTheTitle) {
  FakeWin32 api;
  ASSERT_TRUE(run_pass(api));
  EXPECT_EQ(api.calls,
            (std::vector<std::string>{"foreground_window", "window_process_id", "open_process",
                                      "query_image_name", "close_process", "window_text",
                                      "system_time", "last_input", "tick_count"}));
  EXPECT_EQ(api.closed, std::vector<Win32Api::ProcessHandle>{api.process});
}

TEST(WindowsSamplingPass, OffersZeroedBuffersOfTheFixedSizes) {
  FakeWin32 api;
  // A long path fills most of the shared buffer before the title is read into it.
  api.path = u"C:\\" + std::u16string(1000, u'p') + u"\\chrome.exe";
  api.title = u"Docs";
  const auto sample = run_pass(api);
  ASSERT_TRUE(sample);
  EXPECT_EQ(api.size_offered, 1024u);
  EXPECT_TRUE(api.path_buffer_zeroed);
  EXPECT_EQ(api.capacity_offered, 512);
  EXPECT_TRUE(api.title_buffer_zeroed);
  EXPECT_EQ(sample->title, "Docs");
}

TEST(WindowsSamplingPass, AStoreAppIsNamedAfterTheProcessOfItsCoreWindow) {
  constexpr std::uint32_t kFrameHost = 4242;
  constexpr std::uint32_t kApp = 5151;
  const std::u16string frame_host = uR"(C:\Windows\System32\ApplicationFrameHost.exe)";
  const std::u16string calculator =
      uR"(C:\Program Files\WindowsApps\Microsoft.WindowsCalculator_11.2307.4.0_x64__8wekyb3d8bbwe\CalculatorApp.exe)";
  using Child = FakeWin32::ChildWindow;
  const Child title_bar{0x7001, u"ApplicationFrameTitleBarWindow", kFrameHost};
  const Child input_sink{0x7002, u"ApplicationFrameInputSinkWindow", kFrameHost};
  const Child core{0x7003, u"Windows.UI.Core.CoreWindow", kApp};
  const struct {
    const char* what;
    std::u16string path;
    std::vector<Child> children;
    std::map<std::uint32_t, std::u16string> other_paths;
    const char* app_id;
    const char* app_name;
    bool children_looked_at;
  } cases[] = {
      {"frame host with the app's core window",
       frame_host,
       {title_bar, core, input_sink},
       {{kApp, calculator}},
       "calculatorapp.exe",
       "calculatorapp",
       true},
      {"frame host with the Settings app",
       frame_host,
       {core},
       {{kApp, uR"(C:\Windows\ImmersiveControlPanel\SystemSettings.exe)"}},
       "systemsettings.exe",
       "systemsettings",
       true},
      {"frame host alone: a suspended app",
       frame_host,
       {title_bar, input_sink},
       {},
       "applicationframehost.exe",
       "applicationframehost",
       true},
      {"frame host whose only core window is its own",
       frame_host,
       {{0x7004, u"Windows.UI.Core.CoreWindow", kFrameHost}},
       {},
       "applicationframehost.exe",
       "applicationframehost",
       true},
      {"core window with owner pid 0",
       frame_host,
       {{0x7005, u"Windows.UI.Core.CoreWindow", 0}},
       {},
       "applicationframehost.exe",
       "applicationframehost",
       true},
      {"a class that only begins like the core window's",
       frame_host,
       {{0x7007, u"Windows.UI.Core.CoreWindowSite", kApp}},
       {{kApp, calculator}},
       "applicationframehost.exe",
       "applicationframehost",
       true},
      {"the app's process cannot be opened",
       frame_host,
       {core},
       {},
       "applicationframehost.exe",
       "applicationframehost",
       true},
      {"the app's path does not fit",
       frame_host,
       {core},
       {{kApp, std::u16string(2000, u'a')}},
       "applicationframehost.exe",
       "applicationframehost",
       true},
      {"a plain Win32 window with a child of another process",
       uR"(C:\Windows\notepad.exe)",
       {core},
       {{kApp, calculator}},
       "notepad.exe",
       "notepad",
       false},
      {"a console window owned by the console host",
       uR"(C:\Windows\System32\conhost.exe)",
       {{0x7006, u"Windows.UI.Core.CoreWindow", kApp}},
       {{kApp, uR"(C:\Windows\System32\cmd.exe)"}},
       "conhost.exe",
       "conhost",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWin32 api;
    api.pid = kFrameHost;
    api.path = c.path;
    api.children = c.children;
    api.other_paths = c.other_paths;
    const auto sample = run_pass(api);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->app_id, c.app_id);
    EXPECT_EQ(sample->app_name, c.app_name);
    EXPECT_EQ(sample->title, std::nullopt);
    EXPECT_EQ(std::ranges::count(api.calls, "enumerate_children"), c.children_looked_at ? 1 : 0);
    // Every process handle opened is closed, the frame host's and the app's.
    EXPECT_EQ(api.closed, api.opened);
  }
}

TEST(WindowsBrowsers, ExactlyTheSevenNames) {
  for (const char* name : {"chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe",
                           "arc.exe", "vivaldi.exe"}) {
    EXPECT_TRUE(is_windows_browser_app_id(name)) << name;
  }
  for (const char* name : {"chrome_proxy.exe", "MSEDGE.EXE", "chrome", "chrome.exe ", "xchrome.exe",
                           "opera_gx.exe", "safari.exe", "code.exe", ""}) {
    EXPECT_FALSE(is_windows_browser_app_id(name)) << name;
  }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Answers a site for chrome.exe under pid 4242 and notes what it was asked.
class FixedSites : public BrowserSites {
 public:
  std::optional<Site> site_for(const BrowserInFront& front) override {
    asked.push_back(front);
    if (front.app_id == "chrome.exe" && front.pid == 4242)
      return Site{"docs.google.com", "document"};
    return std::nullopt;
  }
  std::vector<BrowserInFront> asked;
};

TEST(WindowsSamplingPass, BrowserSamplesCarryTheSiteOfTheirBrowser) {
  const struct {
    const char* what;
    std::u16string path;
    std::uint32_t pid;
    std::optional<std::string> domain, section;
    std::size_t asked;
  } cases[] = {
      {"the browser with a site", uR"(C:\Chrome\chrome.exe)", 4242, "docs.google.com", "document",
       1},
      {"the same browser under another pid", uR"(C:\Chrome\chrome.exe)", 77, std::nullopt,
       std::nullopt, 1},
      {"another browser", uR"(C:\Edge\msedge.exe)", 4242, std::nullopt, std::nullopt, 1},
      {"not a browser", uR"(C:\Windows\notepad.exe)", 4242, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWin32 api;
    api.path = c.path;
    api.pid = c.pid;
    auto sites = std::make_shared<FixedSites>();
    WindowsSamplingPass pass(api, sites);
    const auto sample = pass.run();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->domain, c.domain);
    EXPECT_EQ(sample->section, c.section);
    ASSERT_EQ(sites->asked.size(), c.asked);
    if (c.asked) {
      EXPECT_EQ(sites->asked[0].pid, std::optional<std::int64_t>(c.pid));
    }
  }
}

}  // namespace
}  // namespace korvane
