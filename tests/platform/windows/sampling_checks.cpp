// The real Win32 sampling pass with a known window in front: this program's own window, run
// from a folder with non-ASCII letters as MSEDGE.EXE (a browser, so its title is read), once
// directly and once through the tracking commands; then Wine's notepad (not a browser, so no
// title); a Store app's frame, as copies named ApplicationFrameHost.exe and CalculatorApp.exe, the
// second owning a core window inside the first's; and an exit while the sampling thread runs.

#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <nlohmann/json.hpp>
#include <string>

#include "check.h"
#include "child_process.h"
#include "core/answer_at_once.h"
#include "core/host.h"
#include "platform/windows/windows_sampler.h"
#include "platform/windows/windows_shell.h"
#include "system/windows/wide_text.h"

namespace korvane::wine_test {
namespace {

using testing::answer_at_once;

using std::chrono::milliseconds;

constexpr wchar_t kProbeFlag[] = L"--probe";
constexpr wchar_t kExitWhileTrackingFlag[] = L"--exit-while-tracking";
constexpr wchar_t kFrameHostFlag[] = L"--frame-host";
constexpr wchar_t kCoreWindowFlag[] = L"--core-window";
constexpr wchar_t kFrameClass[] = L"ApplicationFrameWindow";
constexpr wchar_t kCoreWindowClass[] = L"Windows.UI.Core.CoreWindow";
constexpr wchar_t kProbeClass[] = L"KorvaneSamplingProbe";
// Non-ASCII on purpose: the title must come through the wide API intact.
constexpr wchar_t kProbeTitle[] = L"Probe \u2014 \u03a9mega \u2713 Stra\u00dfe";
constexpr wchar_t kProbeFolder[] = L"Pr\u00fcfung \u00c5\u03a9 \u043f\u0430\u043f\u043a\u0430";

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// What every sample must hold, whatever is in front.
void check_sane(Checks& checks, const Sample& sample, std::uint64_t before, std::uint64_t after) {
  checks.expect(sample.ts >= before && sample.ts <= after, "ts is the time of the pass",
                std::to_string(sample.ts) + " not in [" + std::to_string(before) + ", " +
                    std::to_string(after) + "]");
  checks.expect(std::isfinite(sample.idle_sec) && sample.idle_sec >= 0.0,
                "idleSec is a finite number of seconds", std::to_string(sample.idle_sec));
  checks.expect(!sample.domain && !sample.section, "domain and section are absent");
}

std::optional<Sample> sample_with_front(HWND window, Checks& checks) {
  SetForegroundWindow(window);
  const bool in_front =
      wait_until([window] { return GetForegroundWindow() == window; }, milliseconds(5000));
  checks.expect(in_front, "the window comes to the foreground");
  return make_windows_sampling_pass()->run();
}

std::string dispatch(const Host& host, std::string_view command) {
  const CommandAnswer answer = answer_at_once(host.bridge(), command, "{}");
  return (answer.ok ? "" : "error: ") + answer.text;
}

void pause_for(milliseconds time) {
  wait_until([] { return false; }, time);
}

// The tracking commands through the host's own bridge: a real sampling thread with the real
// binding, with this window still in front.
void check_tracking(Checks& checks) {
  auto parts = windows_host_parts();
  if (!checks.expect(parts.ok(), "the host services come up")) return;
  const Host host(std::move(parts).value());

  checks.equal("start_tracking answers null", dispatch(host, "start_tracking"), "null");
  // The first pass comes at once, the next one a second later.
  pause_for(milliseconds(1500));
  const auto drained =
      nlohmann::ordered_json::parse(dispatch(host, "drain_samples"), nullptr, false);
  const bool some = drained.is_array() && !drained.empty() && drained.size() <= 3;
  checks.expect(some, "drain_samples answers the samples of about 1.5 s", drained.dump());
  if (some) {
    const auto& first = drained.front();
    std::string keys;
    for (const auto& [key, value] : first.items()) keys += key + " ";
    checks.equal("a sample's keys in order", keys,
                 "ts appId appName domain section title idleSec ");
    checks.equal("the sampled appId", first.value("appId", ""), "msedge.exe");
    checks.equal("the sampled title", first.value("title", ""), to_utf8(kProbeTitle));
  }
  checks.equal("stop_tracking answers null", dispatch(host, "stop_tracking"), "null");
  checks.equal("nothing is buffered after the stop", dispatch(host, "drain_samples"), "[]");
  pause_for(milliseconds(1300));
  checks.equal("the stopped run adds nothing later", dispatch(host, "drain_samples"), "[]");
}

// Runs as MSEDGE.EXE: shows a window of its own and samples it.
int probe_own_window() {
  Checks checks;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = kProbeClass;
  if (RegisterClassExW(&window_class) == 0) return checks.abort("register the probe class");
  const HWND window = CreateWindowExW(0, kProbeClass, kProbeTitle, WS_OVERLAPPEDWINDOW, 40, 40, 300,
                                      200, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return checks.abort("create the probe window (is there a display?)");
  ShowWindow(window, SW_SHOW);

  const std::uint64_t before = now_ms();
  const std::optional<Sample> sample = sample_with_front(window, checks);
  const std::uint64_t after = now_ms();
  if (!checks.expect(sample.has_value(), "the pass yields a sample")) return checks.finish();
  checks.equal("appId is the lower-cased file name", sample->app_id, "msedge.exe");
  checks.equal("appName drops .exe", sample->app_name, "msedge");
  checks.equal("title is the window's text", sample->title.value_or("<absent>"),
               to_utf8(kProbeTitle));
  check_sane(checks, *sample, before, after);
  check_tracking(checks);
  DestroyWindow(window);
  return checks.finish();
}

void check_probe_as_browser(Checks& checks) {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring folder = std::wstring(temp) + kProbeFolder;
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring copy = folder + L"\\MSEDGE.EXE";
  if (!checks.expect(CopyFileW(own_path().c_str(), copy.c_str(), FALSE) != FALSE,
                     "copy this program to a non-ASCII folder as MSEDGE.EXE")) {
    return;
  }
  std::optional<ChildProcess> child = start_process(quoted(copy) + L" " + std::wstring(kProbeFlag));
  if (!checks.expect(child.has_value(), "start the copy")) return;
  const std::optional<DWORD> code = child->exit_code_within(milliseconds(30000));
  checks.expect(code == 0u, "the copy's own checks pass (lines above)");
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(folder.c_str());
}

// Quit may come in the middle of a session: the program ends while its detached sampling
// thread still runs (in its pause, or in a pass).
int exit_while_tracking() {
  auto parts = windows_host_parts();
  if (!parts) return 2;
  const Host host(std::move(parts).value());
  answer_at_once(host.bridge(), "start_tracking", "{}");
  Sleep(300);
  return 0;
}

void check_exit_while_tracking(Checks& checks) {
  const std::optional<CapturedRun> run =
      run_captured(quoted(own_path()) + L" " + kExitWhileTrackingFlag, milliseconds(20000));
  checks.expect(run && run->exit_code == 0, "the program ends cleanly while sampling runs",
                run ? std::to_string(run->exit_code) + " " + run->output : "did not end");
}

void check_notepad(Checks& checks) {
  std::optional<ChildProcess> notepad = start_process(L"notepad.exe");
  if (!checks.expect(notepad.has_value(), "start notepad")) return;
  WaitForInputIdle(notepad->process.get(), 10000);
  HWND window = nullptr;
  wait_until([&] { return (window = find_window(notepad->pid, L"Notepad")) != nullptr; },
             milliseconds(10000));
  if (checks.expect(window != nullptr, "notepad's window appears")) {
    const std::uint64_t before = now_ms();
    const std::optional<Sample> sample = sample_with_front(window, checks);
    const std::uint64_t after = now_ms();
    if (checks.expect(sample.has_value(), "the pass yields a sample for notepad")) {
      checks.equal("appId of notepad", sample->app_id, "notepad.exe");
      checks.equal("appName of notepad", sample->app_name, "notepad");
      checks.expect(!sample->title, "no title outside browsers", sample->title.value_or(""));
      check_sane(checks, *sample, before, after);
    }
  }
  TerminateProcess(notepad->process.get(), 0);
  WaitForSingleObject(notepad->process.get(), 5000);
}

HWND make_window(const wchar_t* window_class, const wchar_t* title, DWORD style, HWND parent) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW registered{};
  registered.cbSize = sizeof registered;
  registered.lpfnWndProc = DefWindowProcW;
  registered.hInstance = instance;
  registered.lpszClassName = window_class;
  if (RegisterClassExW(&registered) == 0) return nullptr;
  return CreateWindowExW(0, window_class, title, style, 0, 0, 300, 200, parent, nullptr, instance,
                         nullptr);
}

// Runs as CalculatorApp.exe: a core window inside the frame whose handle it is given, kept
// until the frame host ends this process.
int own_core_window(const wchar_t* frame_text) {
  const auto frame =
      reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(frame_text, nullptr, 10)));
  if (make_window(kCoreWindowClass, L"Calculator", WS_CHILD | WS_VISIBLE, frame) == nullptr)
    return 2;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

// Runs as ApplicationFrameHost.exe: samples its frame alone, then with the app's core window in
// it.
int probe_frame_host(const std::wstring& app_copy) {
  Checks checks;
  const HWND frame = make_window(kFrameClass, L"Calculator", WS_OVERLAPPEDWINDOW, nullptr);
  if (frame == nullptr) return checks.abort("create the frame window");
  ShowWindow(frame, SW_SHOW);
  const std::optional<Sample> alone = sample_with_front(frame, checks);
  checks.equal("a frame without an app is the frame host's", alone ? alone->app_id : "<no sample>",
               "applicationframehost.exe");

  std::optional<ChildProcess> app =
      start_process(quoted(app_copy) + L" " + kCoreWindowFlag + L" " +
                    std::to_wstring(reinterpret_cast<std::uintptr_t>(frame)));
  HWND core = nullptr;
  const bool made = app && wait_until(
                               [&] {
                                 core = FindWindowExW(frame, nullptr, kCoreWindowClass, nullptr);
                                 return core != nullptr;
                               },
                               milliseconds(10000));
  if (checks.expect(made, "the app's core window appears inside the frame")) {
    DWORD owner = 0;
    GetWindowThreadProcessId(core, &owner);
    checks.expect(owner == app->pid, "owned by the app's process");
    const std::optional<Sample> sample = sample_with_front(frame, checks);
    checks.equal("a frame with an app is the app's", sample ? sample->app_id : "<no sample>",
                 "calculatorapp.exe");
    checks.equal("appName of the app", sample ? sample->app_name : "<no sample>", "calculatorapp");
  }
  if (app) {
    TerminateProcess(app->process.get(), 0);
    WaitForSingleObject(app->process.get(), 5000);
  }
  DestroyWindow(frame);
  return checks.finish();
}

void check_store_app_frame(Checks& checks) {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring folder = std::wstring(temp) + L"KorvaneStoreApp";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring frame_host = folder + L"\\ApplicationFrameHost.exe";
  const std::wstring app = folder + L"\\CalculatorApp.exe";
  if (!checks.expect(CopyFileW(own_path().c_str(), frame_host.c_str(), FALSE) != FALSE &&
                         CopyFileW(own_path().c_str(), app.c_str(), FALSE) != FALSE,
                     "copy this program as ApplicationFrameHost.exe and CalculatorApp.exe")) {
    return;
  }
  std::optional<ChildProcess> child =
      start_process(quoted(frame_host) + L" " + kFrameHostFlag + L" " + quoted(app));
  if (checks.expect(child.has_value(), "start the frame host")) {
    checks.expect(child->exit_code_within(milliseconds(30000)) == 0u,
                  "the frame host's own checks pass (lines above)");
  }
  DeleteFileW(frame_host.c_str());
  DeleteFileW(app.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace korvane::wine_test

int wmain(int argc, wchar_t** argv) {
  using namespace korvane::wine_test;
  if (argc > 1 && std::wstring(argv[1]) == kProbeFlag) return probe_own_window();
  if (argc > 1 && std::wstring(argv[1]) == kExitWhileTrackingFlag) return exit_while_tracking();
  if (argc > 2 && std::wstring(argv[1]) == kFrameHostFlag) return probe_frame_host(argv[2]);
  if (argc > 2 && std::wstring(argv[1]) == kCoreWindowFlag) return own_core_window(argv[2]);
  Checks checks;
  check_probe_as_browser(checks);
  check_notepad(checks);
  check_store_app_frame(checks);
  check_exit_while_tracking(checks);
  return checks.finish();
}
