// The WebView2 slot when things happen to it, over the fakes of webview2_fakes.h: each kind of
// failed process and what the slot calls for it (and how it waits when failures keep coming),
// the main window's states (made hidden then shown, minimized then restored, moved, hidden
// again) and what the controller hears of them, and Quit through the whole Windows shell with a
// page that answers quit_ready and with one that never does.

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "core/quit_handshake.h"
#include "core/shell.h"
#include "core/window_config.h"
#include "platform/windows/main_window.h"
#include "platform/windows/tray.h"
#include "platform/windows/webview2_view.h"
#include "platform/windows/windows_shell.h"
#include "webview2_fakes.h"

namespace korvane::wine_test {
namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Whether `wanted` appears in `seen` in this order (other calls may come between).
bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const auto& call : seen) {
    if (next < wanted.size() && call == wanted[next]) ++next;
  }
  return next == wanted.size();
}

bool contains(const std::vector<std::string>& seen, const std::string& call) {
  return std::find(seen.begin(), seen.end(), call) != seen.end();
}

void start_page(Scenario& s) {
  s.attach();
  s.complete_environment();
  s.complete_controller();
  LoopEvents::pump(30);
}

// Shortened so that the table runs in seconds: the backoff's 1 s, 2 s ... become 50 ms, 100 ms.
constexpr WebView2Timings kQuick{.backoff_divisor = 20, .browser_exit_wait_ms = 300};

// What the runtime does when asked for a new environment and controller: makes fresh ones.
// Answers whether it had anything to make.
bool make_what_is_asked(Scenario& s) {
  if (!s.loader.completed) return false;
  s.environment = make_fake<FakeEnvironment>();
  s.controller = make_fake<FakeController>();
  s.complete_environment();
  s.complete_controller();
  LoopEvents::pump(30);
  return true;
}

constexpr auto kBrowserExited = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
constexpr auto kPageExited = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
constexpr auto kPageHangs = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;

// The state of the recovery a case starts from, reached through the fakes.
enum class Start {
  kIdle,             // the page runs
  kReloadPending,    // the page died soon after a first recovery: its reload waits
  kRecreatePending,  // a hang that a reload did not mend: a new web view waits
  kRecreateFailing,  // the browser process went and making the web view again failed
};

const char* name_of(Start start) {
  switch (start) {
    case Start::kIdle:
      return "idle";
    case Start::kReloadPending:
      return "reload pending";
    case Start::kRecreatePending:
      return "recreate pending";
    case Start::kRecreateFailing:
      return "re-creation failing";
  }
  return "?";
}

void hang(FakeView& view, int reports) {
  for (int i = 0; i < reports; ++i)
    view.raise_process_failed(kPageHangs, COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE);
  LoopEvents::pump(30);
}

// Brings the scenario into `start`; answers false (and says why) when the fakes did not get there.
bool reach(Checks& checks, Scenario& s, Start start) {
  start_page(s);
  switch (start) {
    case Start::kIdle:
      return true;
    case Start::kReloadPending:
      s.view().raise_process_failed(kPageExited);
      LoopEvents::pump(30);
      s.view().raise_process_failed(kPageExited);
      LoopEvents::pump(10);
      return checks.expect(s.view().reloads == 1, "reload pending: reached",
                           std::to_string(s.view().reloads) + " reloads");
    case Start::kRecreatePending:
      hang(s.view(), 3);
      hang(s.view(), 2);
      s.view().raise_process_failed(kPageHangs, COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE);
      LoopEvents::pump(10);
      return checks.expect(s.view().reloads == 1 && s.controller->closes == 0,
                           "recreate pending: reached",
                           std::to_string(s.view().reloads) + " reloads, " +
                               std::to_string(s.controller->closes) + " closes");
    case Start::kRecreateFailing:
      s.loader.create_answer = E_FAIL;
      s.view().raise_process_failed(kBrowserExited);
      LoopEvents::pump(30);
      s.environment->raise_browser_exited();
      LoopEvents::pump(30);
      s.loader.create_answer = S_OK;
      return checks.expect(s.loader.creations == 2 && !s.slot->notice().empty(),
                           "re-creation failing: reached",
                           std::to_string(s.loader.creations) + " environments");
  }
  return false;
}

void first_environment_exits(Scenario& s, const ComPtr<FakeController>&) {
  s.environment->raise_browser_exited();
  for (int turn = 0; turn < 10; ++turn) {
    LoopEvents::pump(40);
    make_what_is_asked(s);
  }
}

// Each ProcessFailed kind and reason, in each state of the recovery, and what the slot must call:
// reloads of the page that failed, closes of its controller, environments made (the first
// included), and whether a page runs again at the end (a web view's Navigate, no notice).
void check_process_failures(Checks& checks) {
  struct Case {
    Start start;
    const char* event;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON reason;
    int reports;  // how many in a row
    int reloads;
    int closes;
    int environments;
  };
  constexpr auto kCrashed = COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
  constexpr auto kTerminated = COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED;
  constexpr auto kOutOfMemory = COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY;
  constexpr auto kUnresponsive = COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE;
  const Case cases[] = {
      // The documentation for a page process that exited: "A new render process is created
      // automatically and navigated to an error page. You can use the Reload method to try to
      // recover from this failure."
      {Start::kIdle, "the page process crashed", kPageExited, kCrashed, 1, 1, 0, 1},
      {Start::kIdle, "the page process ran out of memory", kPageExited, kOutOfMemory, 1, 1, 0, 1},
      // "Unresponsive" may be a busy system: two reports are waited out, the third reloads.
      {Start::kIdle, "the page hangs, reported twice", kPageHangs, kUnresponsive, 2, 0, 0, 1},
      {Start::kIdle, "the page hangs, reported three times", kPageHangs, kUnresponsive, 3, 1, 0, 1},
      // "The WebView automatically moves to the Closed state. The app has to recreate a new
      // WebView to recover from this failure."
      {Start::kIdle, "the browser process crashed", kBrowserExited, kCrashed, 1, 0, 1, 2},
      {Start::kIdle, "the browser process was ended", kBrowserExited, kTerminated, 1, 0, 1, 2},
      {Start::kIdle, "a frame's process crashed",
       COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, kCrashed, 1, 0, 0, 1},
      {Start::kIdle, "the GPU process crashed", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
       kCrashed, 1, 0, 0, 1},
      // One recovery at a time: the reload that waits covers a second death and a hang ...
      {Start::kReloadPending, "the page process crashed again", kPageExited, kCrashed, 1, 2, 0, 1},
      {Start::kReloadPending, "the page hangs", kPageHangs, kUnresponsive, 3, 2, 0, 1},
      // ... but a browser process that exits replaces it: a reload of a closed view would fail.
      {Start::kReloadPending, "the browser process crashed", kBrowserExited, kCrashed, 1, 1, 1, 2},
      {Start::kReloadPending, "the GPU process crashed",
       COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, kCrashed, 1, 2, 0, 1},
      // A new web view that waits is what every failure of the old one needs.
      {Start::kRecreatePending, "the page process crashed", kPageExited, kCrashed, 1, 1, 1, 2},
      {Start::kRecreatePending, "the page hangs on", kPageHangs, kUnresponsive, 3, 1, 1, 2},
      {Start::kRecreatePending, "the browser process crashed", kBrowserExited, kCrashed, 1, 1, 1,
       2},
      // No view is left to fail: the retry comes by itself, with the backoff, and succeeds.
      {Start::kRecreateFailing, "the retry", kBrowserExited, kCrashed, 0, 0, 1, 3},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(name_of(c.start)) + ", " + c.event;
    Scenario s(true, kQuick);
    if (!reach(checks, s, c.start)) continue;
    ComPtr<FakeController> first = s.controller;
    ComPtr<FakeEnvironment> first_environment = s.environment;
    for (int i = 0; i < c.reports; ++i) first->view->raise_process_failed(c.kind, c.reason);
    LoopEvents::pump(30);
    // Long enough for the longest wait of these cases (a re-creation after a 100 ms backoff). The
    // runtime's processes go, and it says so, once the web view is closed.
    bool exit_told = false;
    for (int turn = 0; turn < 10; ++turn) {
      if (first->closes > 0 && !exit_told) {
        first_environment->raise_browser_exited();
        exit_told = true;
      }
      LoopEvents::pump(40);
      make_what_is_asked(s);
    }
    checks.expect(first->view->reloads == c.reloads, what + ": reloads",
                  std::to_string(first->view->reloads));
    checks.expect(first->closes == c.closes, what + ": the controller closed",
                  std::to_string(first->closes));
    checks.expect(s.loader.creations == c.environments, what + ": environments made",
                  std::to_string(s.loader.creations));
    checks.expect(s.slot->notice().empty(), what + ": no notice at the end",
                  to_utf8(s.slot->notice()));
    if (c.environments > 1) {
      checks.equal(what + ": the new web view loads the document",
                   s.view().navigated.empty() ? "" : s.view().navigated[0],
                   "https://korvane.localhost/index.html");
      checks.expect(s.view().messages.handler && s.view().process_failures.handler,
                    what + ": and has its handlers");
    }
  }
}

// The pieces of recovery that the table does not show.
void check_recovery_details(Checks& checks) {
  {
    // A Reload that fails falls through to a new web view.
    Scenario s(true, kQuick);
    start_page(s);
    ComPtr<FakeController> first = s.controller;
    first->view->reload_answer = FakeView::kClosed;
    first->view->raise_process_failed(kPageExited);
    LoopEvents::pump(60);
    checks.expect(first->closes == 1, "a reload that fails: the controller is closed");
    first_environment_exits(s, first);
    checks.expect(s.loader.creations == 2 && s.view().navigated.size() == 1,
                  "and a new web view loads the document", std::to_string(s.loader.creations));
  }
  {
    // A re-creation waits for the old browser process to let the data folder go ...
    Scenario s(true, kQuick);
    start_page(s);
    ComPtr<FakeEnvironment> old = s.environment;
    s.view().raise_process_failed(kBrowserExited);
    LoopEvents::pump(100);
    checks.expect(s.loader.creations == 1,
                  "a re-creation waits for BrowserProcessExited before a new environment",
                  std::to_string(s.loader.creations));
    old->raise_browser_exited();
    LoopEvents::pump(30);
    checks.expect(s.loader.creations == 2, "and makes it once the runtime says so",
                  std::to_string(s.loader.creations));
    make_what_is_asked(s);
    checks.expect(old->exits.removed, "the old environment's handler is removed");
  }
  {
    // ... for a while only (a second instance may keep it running), and not at all where the
    // runtime cannot tell.
    for (const bool told : {true, false}) {
      Scenario s(true, kQuick);
      s.environment = make_fake<FakeEnvironment>(told);
      start_page(s);
      s.view().raise_process_failed(kBrowserExited);
      LoopEvents::pump(60);
      const int early = s.loader.creations;
      LoopEvents::pump(400);
      const std::string what = told ? "an exit never told" : "a runtime without the exit event";
      checks.expect(told ? early == 1 && s.loader.creations == 2 : early == 2,
                    what + ": the web view is made again " + (told ? "after the wait" : "at once"),
                    std::to_string(early) + " then " + std::to_string(s.loader.creations));
    }
  }
}

// The web storage's clear and its write-back through the slot: the items go back only into the
// app's own document, after the clear has ended, also when the web view is replaced meanwhile.
void check_storage_write_back(Checks& checks) {
  const std::string script = "/*write back*/";
  const auto written_to = [&script](FakeView& view) {
    return std::count(view.scripts.begin(), view.scripts.end(), script);
  };
  {
    Scenario s(true, kQuick);
    start_page(s);
    std::vector<std::string> told;
    const Status<> started = s.slot->clear_local_storage(
        [&told](Status<> outcome) { told.push_back(outcome ? "cleared" : outcome.error()); });
    checks.expect(started.ok(), "a clear starts on the running page");
    if (!checks.expect(s.view().profile && s.view().profile->completed,
                       "the page's profile is asked to clear"))
      return;
    checks.expect(told.empty(), "the clear is not told before the runtime ends it");
    s.view().profile->complete();
    LoopEvents::pump(30);
    checks.equal("the clear's end is told", told.empty() ? "" : told[0], "cleared");
    // A render process that died leaves an error page, not the app's document, until the
    // reload (here the second one, which waits for the backoff) has loaded it again.
    s.view().raise_process_failed(kPageExited);
    LoopEvents::pump(30);
    s.view().raise_process_failed(kPageExited);
    LoopEvents::pump(10);
    s.slot->write_back(script, [&told] { told.push_back("ran"); });
    LoopEvents::pump(10);
    checks.expect(written_to(s.view()) == 0 && told.size() == 1,
                  "nothing runs before the reload has loaded the app's document",
                  std::to_string(written_to(s.view())) + " written");
    LoopEvents::pump(100);
    checks.expect(written_to(s.view()) == 1, "the items go back once the app's document loaded",
                  std::to_string(written_to(s.view())));
    checks.expect(told.size() == 2 && told[1] == "ran", "and that is told once the script ran");
  }
  {
    // The browser process goes while the clear runs: the runtime lets the clear's handler go
    // without calling it, so the slot tells it, and the items wait for the new web view.
    Scenario s(true, kQuick);
    start_page(s);
    ComPtr<FakeController> first = s.controller;
    ComPtr<FakeEnvironment> old = s.environment;
    std::vector<std::string> told;
    s.slot->clear_local_storage([&](Status<> outcome) {
      told.push_back(outcome ? "cleared" : "not cleared");
      s.slot->write_back(script, [&told] { told.push_back("ran"); });
    });
    first->view->raise_process_failed(kBrowserExited);
    LoopEvents::pump(30);
    checks.equal("a clear cut short by a closed web view is told as not cleared",
                 told.empty() ? "" : told[0], "not cleared");
    checks.expect(written_to(*first->view.get()) == 0, "nothing is written into the closed view");
    old->raise_browser_exited();
    for (int turn = 0; turn < 5; ++turn) {
      LoopEvents::pump(40);
      make_what_is_asked(s);
    }
    checks.expect(s.controller.get() != first.get() && written_to(s.view()) == 1,
                  "the items go back into the new web view's document",
                  std::to_string(written_to(s.view())));
    checks.expect(told.size() == 2 && told[1] == "ran", "and the write-back is told then");
  }
}

// The main window with a WebView2 slot over the fakes.
struct WindowScenario {
  FakeLoader loader;
  ComPtr<FakeEnvironment> environment = make_fake<FakeEnvironment>();
  ComPtr<FakeController> controller;
  std::unique_ptr<MainWindow> window;

  explicit WindowScenario(bool with_memory_target = true)
      : controller(make_com<FakeController, FakeController>(with_memory_target)) {
    auto slot = std::make_unique<WebView2View>(
        GetModuleHandleW(nullptr), Rgb{11, 10, 16},
        WebView2Setup{
            .loader = loader.functions(), .data_folder = temporary_data_folder(), .files = kFiles});
    auto made = MainWindow::create(
        GetModuleHandleW(nullptr), kMainWindow, std::move(slot), kContent,
        [](std::string_view, std::string_view, const CommandBridge::Reply& reply) {
          reply(CommandAnswer{true, "null"});
        });
    if (made) window = std::move(made).value();
  }
  void make_controller() {
    auto env_done = std::exchange(loader.completed, {});
    if (env_done) env_done->Invoke(S_OK, environment.get());
    auto done = std::exchange(environment->controller_completed, {});
    if (done) done->Invoke(S_OK, controller.get());
    LoopEvents::pump(50);
  }
  HWND handle() const { return window->handle(); }
  std::string client_bounds() const {
    RECT client{};
    GetClientRect(handle(), &client);
    return "bounds " + std::to_string(client.right) + "x" + std::to_string(client.bottom);
  }
  FakeView& view() { return *controller->view.get(); }
};

void check_window_states(Checks& checks) {
  {
    WindowScenario s;
    if (!checks.expect(s.window != nullptr, "the main window is made")) return;
    s.make_controller();
    checks.equal("made hidden: the memory target is low", joined(s.view().memory_levels), "low");
    checks.expect(s.controller->visible == TRUE, "made hidden: the controller is still visible");
    s.controller->calls.clear();

    s.window->show_and_focus();
    LoopEvents::pump(100);
    const auto& shown = s.controller->calls;
    checks.expect(in_order(shown, {"invisible", "visible", "position changed", s.client_bounds()}),
                  "the first show nudges the controller", joined(shown));
    checks.expect(s.controller->visible == TRUE, "and leaves it visible");
    checks.equal("shown: the memory target is normal", joined(s.view().memory_levels),
                 "low, normal");

    s.controller->calls.clear();
    PostMessageW(s.handle(), WM_CLOSE, 0, 0);
    LoopEvents::pump(100);
    checks.expect(IsWindowVisible(s.handle()) == FALSE, "a close request hides the window");
    checks.equal("hidden again: low", joined(s.view().memory_levels), "low, normal, low");
    checks.expect(s.controller->visible == TRUE && !contains(s.controller->calls, "invisible"),
                  "hidden again: the controller stays visible, so the tick runs on");

    s.window->show_and_focus();
    LoopEvents::pump(100);
    checks.expect(!contains(s.controller->calls, "invisible"), "a later show needs no nudge",
                  joined(s.controller->calls));

    s.controller->calls.clear();
    ShowWindow(s.handle(), SW_MINIMIZE);
    LoopEvents::pump(100);
    checks.expect(!contains(s.controller->calls, "bounds 0x0"),
                  "minimized: the page keeps its size", joined(s.controller->calls));
    ShowWindow(s.handle(), SW_RESTORE);
    LoopEvents::pump(100);
    checks.expect(contains(s.controller->calls, s.client_bounds()),
                  "restored: the page covers the client area again", joined(s.controller->calls));

    s.controller->calls.clear();
    RECT frame{};
    GetWindowRect(s.handle(), &frame);
    SetWindowPos(s.handle(), nullptr, frame.left + 40, frame.top + 30, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    LoopEvents::pump(100);
    checks.expect(contains(s.controller->calls, "position changed"),
                  "moved: the controller is told", joined(s.controller->calls));
  }
  {
    // Shown and focused before the runtime made the controller.
    WindowScenario s;
    if (!checks.expect(s.window != nullptr, "a second main window is made")) return;
    s.window->show_and_focus();
    LoopEvents::pump(100);
    const bool focused = GetFocus() == s.handle();
    s.make_controller();
    if (focused) {
      checks.expect(contains(s.controller->calls, "focus"),
                    "a window that has the focus hands it on once the controller exists",
                    joined(s.controller->calls));
    } else {
      checks.skip("a window that has the focus hands it on once the controller exists",
                  "the display gave the shown window no focus");
    }
    checks.equal("made shown: the memory target is normal", joined(s.view().memory_levels),
                 "normal");
    s.controller->calls.clear();
    PostMessageW(s.handle(), WM_CLOSE, 0, 0);
    LoopEvents::pump(100);
    s.window->show_and_focus();
    LoopEvents::pump(100);
    checks.expect(!contains(s.controller->calls, "invisible"),
                  "made shown: no nudge on a later show", joined(s.controller->calls));
  }
  {
    WindowScenario s(false);
    if (!checks.expect(s.window != nullptr, "a main window over an older runtime is made")) return;
    s.make_controller();
    s.window->show_and_focus();
    LoopEvents::pump(100);
    checks.expect(s.view().memory_levels.empty() && !s.view().navigated.empty(),
                  "a runtime without the memory target: the page runs without one");
  }
}

// Wine has no ShutdownBlockReasonQuery: calling it ends the program.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Quit from the tray of the whole shell, over a runtime that makes what it is asked for.
struct QuitRun {
  bool page_answers = true;
  bool session_ends = false;  // Windows ends the session rather than the user choosing Quit
  // What the session's end saw: the query's answer, the reason Windows was given while the page
  // was asked, how long WM_ENDSESSION held the session, whether the web view was closed by then.
  LRESULT query_answer = -1;
  std::wstring reason_while_asked;
  ULONGLONG end_session_took = 0;
  int closes_when_end_session_returned = -1;
  FakeLoader loader;
  ComPtr<FakeEnvironment> environment = make_fake<FakeEnvironment>();
  ComPtr<FakeController> controller = make_fake<FakeController>();
  ULONGLONG quit_at = 0;
  ULONGLONG ended_at = 0;  // the loop's last turn after Quit, within the driver's 20 ms
  int exit_code = -1;

  void run() {
    controller->view->on_script = [this](const std::string& script) {
      if (session_ends && script == kQuitEventScript && !under_wine()) {
        wchar_t reason[256] = {};
        DWORD length = 256;
        if (ShutdownBlockReasonQuery(FindWindowW(kMainWindowClass, nullptr), reason, &length))
          reason_while_asked = reason;
      }
      if (page_answers && script == kQuitEventScript) {
        controller->view->post_from_page(LR"({"id":7,"cmd":"quit_ready"})");
      }
    };
    WindowsShell shell(GetModuleHandleW(nullptr), [this](HINSTANCE instance, Rgb background) {
      return std::make_unique<WebView2View>(instance, background,
                                            WebView2Setup{.loader = loader.functions(),
                                                          .data_folder = temporary_data_folder(),
                                                          .files = kFiles});
    });
    // The runtime's side, from the loop: completes what the slot asked for, then, once the page
    // runs, chooses Quit in the tray.
    static QuitRun* current = nullptr;
    current = this;
    const UINT_PTR driver = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
      static bool driving = false;
      if (driving) return;
      driving = true;
      struct Done {
        ~Done() { driving = false; }
      } done_driving;
      QuitRun& run = *current;
      // The loop's last turn: taking the tray down takes a while under Wine, so the end of the
      // loop is measured here rather than when run_shell returns.
      if (run.quit_at != 0) run.ended_at = GetTickCount64();
      if (auto done = std::exchange(run.loader.completed, {}))
        done->Invoke(S_OK, run.environment.get());
      if (auto done = std::exchange(run.environment->controller_completed, {}))
        done->Invoke(S_OK, run.controller.get());
      if (run.quit_at == 0 && !run.controller->view->navigated.empty()) {
        const HWND tray = FindWindowW(kTrayWindowClass, nullptr);
        if (tray == nullptr) return;
        run.quit_at = run.ended_at = GetTickCount64();
        if (!run.session_ends) {
          PostMessageW(tray, WM_COMMAND, static_cast<WPARAM>(TrayItem::kQuit), 0);
          return;
        }
        // As Windows does at logoff: the query, answered at once, then the end, which the
        // program may hold until it returns (this driver's timer is not run again meanwhile).
        const HWND window = FindWindowW(kMainWindowClass, nullptr);
        run.query_answer = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        const ULONGLONG asked = GetTickCount64();
        SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        run.end_session_took = GetTickCount64() - asked;
        run.closes_when_end_session_returned = run.controller->closes;
      }
    });
    exit_code = run_shell(shell, {"--hidden"});
    KillTimer(nullptr, driver);
    current = nullptr;
  }
};

// The end of the session, as the window procedure hears it, with a page that answers and one
// that never does.
void check_session_end(Checks& checks) {
  for (const bool answers : {true, false}) {
    QuitRun run;
    run.page_answers = answers;
    run.session_ends = true;
    run.run();
    const std::string what = std::string("the session ends, ") +
                             (answers ? "a page that answers" : "a page that never answers");
    checks.expect(run.query_answer == TRUE, what + ": the query is answered so that it may end",
                  std::to_string(run.query_answer));
    checks.expect(run.exit_code == 0, what + ": the shell ends with 0",
                  std::to_string(run.exit_code));
    const auto& scripts = run.controller->view->scripts;
    checks.expect(scripts.size() == 1 && scripts[0] == kQuitEventScript,
                  what + ": the page is told once", joined(scripts));
    if (run.reason_while_asked.empty()) {
      checks.skip(what + ": Windows is given the reason while the page is asked",
                  "Wine has no ShutdownBlockReasonQuery");
    } else {
      checks.equal(what + ": Windows is given the reason while the page is asked",
                   to_utf8(run.reason_while_asked), to_utf8(kSessionEndingReason));
    }
    checks.expect(run.closes_when_end_session_returned == 1,
                  what + ": the web view is closed before the session may end",
                  std::to_string(run.closes_when_end_session_returned));
    if (answers) {
      checks.expect(run.end_session_took < static_cast<ULONGLONG>(kQuitGraceMs) - 500,
                    what + ": the session is held only until the page is ready",
                    std::to_string(run.end_session_took) + " ms");
      checks.expect(run.controller->view->posted.size() == 1, what + ": its quit_ready is answered",
                    joined(run.controller->view->posted));
    } else {
      checks.expect(run.end_session_took >= static_cast<ULONGLONG>(kQuitGraceMs) - 100 &&
                        run.end_session_took < kSessionEndWaitMs,
                    what + ": the session is held for the grace period, inside what Windows allows",
                    std::to_string(run.end_session_took) + " ms");
    }
  }

  // Once the session may be ending, what dies stays dead; a session that goes on after all
  // brings it back.
  WindowScenario s;
  if (!checks.expect(s.window != nullptr, "a main window for the session's end is made")) return;
  s.make_controller();
  ComPtr<FakeEnvironment> old = s.environment;
  const LRESULT answer = SendMessageW(s.handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  checks.expect(answer == TRUE, "the query is answered at once");
  s.view().raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  LoopEvents::pump(50);
  old->raise_browser_exited();
  LoopEvents::pump(100);
  checks.expect(s.loader.creations == 1, "the session ending: no web view is made again",
                std::to_string(s.loader.creations));
  SendMessageW(s.handle(), WM_ENDSESSION, FALSE, 0);
  LoopEvents::pump(100);
  checks.expect(s.loader.creations == 2, "the session goes on: the web view is made again",
                std::to_string(s.loader.creations));
}

void check_quit(Checks& checks) {
  for (const bool answers : {true, false}) {
    QuitRun run;
    run.page_answers = answers;
    run.run();
    const std::string what = answers ? "a page that answers" : "a page that never answers";
    const ULONGLONG took = run.quit_at == 0 ? 0 : run.ended_at - run.quit_at;
    std::printf("     (taking the tray and window down took %llu ms more)\n",
                run.controller->closed_at - run.ended_at);
    checks.expect(run.exit_code == 0, what + ": Quit ends the shell with 0",
                  std::to_string(run.exit_code));
    checks.expect(run.quit_at != 0, what + ": Quit was chosen once the page ran");
    const auto& scripts = run.controller->view->scripts;
    checks.expect(scripts.size() == 1 && scripts[0] == kQuitEventScript,
                  what + ": the page is told once", joined(scripts));
    if (answers) {
      checks.expect(took < static_cast<ULONGLONG>(kQuitGraceMs) - 500,
                    what + ": ends once it is ready", std::to_string(took) + " ms");
      checks.expect(run.controller->view->posted.size() == 1, what + ": its quit_ready is answered",
                    joined(run.controller->view->posted));
    } else {
      checks.expect(took >= static_cast<ULONGLONG>(kQuitGraceMs) - 100 &&
                        took < static_cast<ULONGLONG>(kQuitGraceMs) + 2000,
                    what + ": ends after the grace period", std::to_string(took) + " ms");
    }
    checks.expect(run.controller->closes == 1, what + ": the web view is closed on the way out");
  }
}

}  // namespace
}  // namespace korvane::wine_test

int wmain() {
  using namespace korvane::wine_test;
  Checks checks;
  check_process_failures(checks);
  check_recovery_details(checks);
  check_storage_write_back(checks);
  check_window_states(checks);
  check_quit(checks);
  check_session_end(checks);
  LoopEvents::pump(50);
  checks.expect(live_fakes == 0, "every fake object was released", std::to_string(live_fakes));
  return checks.finish();
}
