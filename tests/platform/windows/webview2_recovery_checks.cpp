// The WebView2 slot when things happen to it, over the fakes of webview2_fakes.h: each kind of
// failed process and what the slot calls for it (and how it waits when failures keep coming),
// the main window's states (made hidden then shown, minimized then restored, moved, hidden
// again) and what the controller hears of them, and Quit through the whole Windows shell with a
// page that answers quit_ready and with one that never does.

#include <windows.h>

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
}

void check_process_failures(Checks& checks) {
  const struct {
    const char* what;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    int reloads;
    int environments;  // made in all, the first one included
    int closes;
  } cases[] = {
      {"the page process exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1, 1, 0},
      {"the page stopped responding", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
       1, 1, 0},
      {"the browser process exited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 0, 2,
       1},
      {"a frame's process exited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, 0,
       1, 0},
      {"the GPU process exited", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, 0, 1, 0},
  };
  for (const auto& c : cases) {
    Scenario s;
    start_page(s);
    ComPtr<FakeController> first = s.controller;
    first->view->raise_process_failed(c.kind);
    LoopEvents::pump(150);
    const std::string what = c.what;
    checks.expect(first->view->reloads == c.reloads, what + ": reloads",
                  std::to_string(first->view->reloads));
    checks.expect(s.loader.creations == c.environments, what + ": environments made",
                  std::to_string(s.loader.creations));
    checks.expect(first->closes == c.closes, what + ": controller closed",
                  std::to_string(first->closes));
    checks.expect(s.slot->notice().empty(), what + ": no notice");
    if (c.environments == 2) {
      s.controller = make_fake<FakeController>();
      s.complete_environment();
      s.complete_controller();
      checks.equal(what + ": the new web view loads the document",
                   s.view().navigated.empty() ? "" : s.view().navigated[0],
                   "https://korvane.localhost/index.html");
      checks.expect(s.view().messages.handler && s.view().process_failures.handler,
                    what + ": and has its handlers");
      checks.expect(!first->view->process_failures.handler, what + ": the old one's are gone");
    }
  }

  // A page that keeps dying: the second reload waits.
  Scenario s;
  start_page(s);
  s.view().raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  LoopEvents::pump(150);
  s.view().raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  // Told again while the reload waits: still one reload.
  s.view().raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  LoopEvents::pump(400);
  checks.expect(s.view().reloads == 1, "a second death soon after waits before reloading",
                std::to_string(s.view().reloads));
  LoopEvents::pump(1000);
  checks.expect(s.view().reloads == 2, "and then reloads once", std::to_string(s.view().reloads));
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
    auto made = MainWindow::create(GetModuleHandleW(nullptr), kMainWindow, std::move(slot),
                                   kContent, [](std::string_view, std::string_view) {
                                     return CommandAnswer{true, "null"};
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
    if (!s.window) return;
    s.window->show_and_focus();
    LoopEvents::pump(100);
    const bool focused = GetFocus() == s.handle();
    s.make_controller();
    checks.expect(!focused || contains(s.controller->calls, "focus"),
                  "a window that has the focus hands it on once the controller exists",
                  joined(s.controller->calls));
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
    if (!s.window) return;
    s.make_controller();
    s.window->show_and_focus();
    LoopEvents::pump(100);
    checks.expect(s.view().memory_levels.empty() && !s.view().navigated.empty(),
                  "a runtime without the memory target: the page runs without one");
  }
}

// Quit from the tray of the whole shell, over a runtime that makes what it is asked for.
struct QuitRun {
  bool page_answers = true;
  FakeLoader loader;
  ComPtr<FakeEnvironment> environment = make_fake<FakeEnvironment>();
  ComPtr<FakeController> controller = make_fake<FakeController>();
  ULONGLONG quit_at = 0;
  ULONGLONG ended_at = 0;  // the loop's last turn after Quit, within the driver's 20 ms
  int exit_code = -1;

  void run() {
    controller->view->on_script = [this](const std::string& script) {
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
        PostMessageW(tray, WM_COMMAND, static_cast<WPARAM>(TrayItem::kQuit), 0);
      }
    });
    exit_code = run_shell(shell, {"--hidden"});
    KillTimer(nullptr, driver);
    current = nullptr;
  }
};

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
  check_window_states(checks);
  check_quit(checks);
  LoopEvents::pump(50);
  checks.expect(live_fakes == 0, "every fake object was released", std::to_string(live_fakes));
  return checks.finish();
}
