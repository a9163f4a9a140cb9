// korvane.exe as a user meets it, driven from outside: its version block and icon group,
// --version and --help, a start with --hidden (no window until "Open Korvane"), a start without it,
// the window's size and colour, closing that only hides, and Quit from the tray menu ending the
// process with 0. Wine has no WebView2 Runtime, so the window shows the runtime-missing notice; a
// copy of the program without WebView2Loader.dll beside it shows its own. Argument: the path of
// korvane.exe.

#include <windows.h>

#ifndef KORVANE_EXPECT_VERSION
#error "KORVANE_EXPECT_VERSION must be the version of data/identity.json"
#endif

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "child_process.h"
#include "core/identity.h"
#include "platform/windows/main_window.h"
#include "platform/windows/native_notice_view.h"
#include "platform/windows/tray.h"
#include "platform/windows/webview2_view.h"
#include "system/windows/wide_text.h"

namespace korvane::wine_test {
namespace {

using std::chrono::milliseconds;

// How long a start may take under Wine: the first start in a prefix loads more.
constexpr milliseconds kStartLimit(20000);
constexpr milliseconds kReactLimit(5000);

std::wstring version_string(const std::vector<std::uint8_t>& block, const wchar_t* name) {
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

// A fixed version as text, "1.2.3.4": the high and low words of its two halves.
std::string version_quad(DWORD most, DWORD least) {
  return std::to_string(HIWORD(most)) + "." + std::to_string(LOWORD(most)) + "." +
         std::to_string(HIWORD(least)) + "." + std::to_string(LOWORD(least));
}

void check_version_block(Checks& checks, const std::wstring& exe) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  std::vector<std::uint8_t> block(size);
  if (!checks.expect(size > 0 && GetFileVersionInfoW(exe.c_str(), 0, size, block.data()),
                     "the executable has a version block")) {
    return;
  }
  void* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    const std::string wanted = std::string(KORVANE_EXPECT_VERSION) + ".0";
    checks.equal("file version", version_quad(info->dwFileVersionMS, info->dwFileVersionLS),
                 wanted);
    checks.equal("product version",
                 version_quad(info->dwProductVersionMS, info->dwProductVersionLS), wanted);
  } else {
    checks.expect(false, "the version block has its fixed part");
  }
  checks.equal("product name", to_utf8(version_string(block, L"ProductName")), "Korvane");
  checks.equal("file description", to_utf8(version_string(block, L"FileDescription")), "Korvane");
}

#pragma pack(push, 2)
struct IconGroupEntry {
  BYTE width;  // 0 means 256
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bits;
  DWORD bytes;
  WORD id;
};
struct IconGroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

void check_icon_group(Checks& checks, const std::wstring& exe) {
  const HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!checks.expect(module != nullptr, "the executable opens as a resource file")) return;
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
  const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const auto* header =
      loaded != nullptr ? static_cast<const IconGroupHeader*>(LockResource(loaded)) : nullptr;
  if (checks.expect(header != nullptr, "the application icon group is resource 1")) {
    const auto* entries = reinterpret_cast<const IconGroupEntry*>(header + 1);
    std::string sizes;
    bool all_32_bits = true;
    for (WORD i = 0; i < header->count; ++i) {
      sizes += std::to_string(entries[i].width == 0 ? 256 : entries[i].width) + " ";
      all_32_bits = all_32_bits && entries[i].bits == 32;
    }
    checks.equal("icon sizes", sizes, "16 24 32 48 64 256 ");
    checks.expect(all_32_bits, "every icon image has 32 bits per pixel");
  }
  FreeLibrary(module);
}

struct RunningApp {
  ChildProcess child;
  HWND main = nullptr;
  HWND tray = nullptr;
};

// The tray is set up after the main window exists, so once its window is there start-up is over.
std::optional<RunningApp> launch(Checks& checks, const std::wstring& exe, const wchar_t* args) {
  const std::string label = "start with \"" + to_utf8(args) + "\"";
  std::optional<ChildProcess> child = start_process(quoted(exe) + L" " + args);
  if (!checks.expect(child.has_value(), label)) return std::nullopt;
  RunningApp app{.child = std::move(*child)};
  const bool up = wait_until(
      [&] {
        app.tray = find_window(app.child.pid, kTrayWindowClass);
        return app.tray != nullptr || !app.child.running();
      },
      kStartLimit);
  app.main = find_window(app.child.pid, kMainWindowClass);
  if (!checks.expect(up && app.tray != nullptr && app.main != nullptr,
                     label + ": main window and tray come up")) {
    TerminateProcess(app.child.process.get(), 1);
    return std::nullopt;
  }
  return app;
}

void choose(const RunningApp& app, TrayItem item) {
  PostMessageW(app.tray, WM_COMMAND, static_cast<WPARAM>(item), 0);
}

void check_quit(Checks& checks, const RunningApp& app, const std::string& label) {
  choose(app, TrayItem::kQuit);
  const std::optional<DWORD> code = app.child.exit_code_within(kReactLimit);
  checks.expect(code == 0u, label + ": Quit ends the process with exit code 0",
                code ? std::to_string(*code) : "still running");
  if (!code) TerminateProcess(app.child.process.get(), 1);
}

int scaled(int logical, HWND window) {
  return MulDiv(logical, static_cast<int>(GetDpiForWindow(window)), USER_DEFAULT_SCREEN_DPI);
}

std::string size_text(const RECT& rect) {
  return std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top);
}

void check_window_shape(Checks& checks, HWND main) {
  wchar_t title[64] = {};
  GetWindowTextW(main, title, 64);
  checks.equal("the window's title", to_utf8(title), "Korvane");

  RECT client{};
  GetClientRect(main, &client);
  checks.equal("inner size 420 x 640 logical pixels", size_text(client),
               std::to_string(scaled(420, main)) + "x" + std::to_string(scaled(640, main)));

  // The inner area shows the notice view on the window's background colour.
  POINT corner{3, 3};
  ClientToScreen(main, &corner);
  const HDC screen = GetDC(nullptr);
  const COLORREF pixel = GetPixel(screen, corner.x, corner.y);
  ReleaseDC(nullptr, screen);
  checks.expect(pixel == RGB(11, 10, 16), "background RGB(11, 10, 16)",
                std::to_string(GetRValue(pixel)) + "," + std::to_string(GetGValue(pixel)) + "," +
                    std::to_string(GetBValue(pixel)));

  SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetClientRect(main, &client);
  checks.expect(client.right >= scaled(380, main) && client.bottom >= scaled(560, main),
                "the window cannot be made smaller than 380 x 560", size_text(client));
}

// The text of the notice in the main window, or "(none)".
std::string notice_text(HWND main) {
  const HWND notice = FindWindowExW(main, nullptr, kNoticeWindowClass, nullptr);
  if (notice == nullptr) return "(none)";
  wchar_t text[2048] = {};
  GetWindowTextW(notice, text, 2048);
  return to_utf8(text);
}

// What a build with the WebView2 SDK shows under Wine, which has no runtime; a build without
// the SDK shows its plain notice.
std::string expected_notice() {
  return to_utf8(KORVANE_EXPECT_WEBVIEW2 ? kRuntimeMissingNotice : kNoWebViewNotice);
}

void check_hidden_start(Checks& checks, const std::wstring& exe) {
  const std::optional<RunningApp> app = launch(checks, exe, L"--hidden");
  if (!app) return;
  Sleep(500);
  checks.expect(!IsWindowVisible(app->main), "--hidden: the window stays hidden");

  choose(*app, TrayItem::kOpen);
  checks.expect(wait_until([&] { return IsWindowVisible(app->main) != FALSE; }, kReactLimit),
                "\"Open Korvane\" shows the window");
  checks.expect(wait_until([&] { return GetForegroundWindow() == app->main; }, kReactLimit),
                "\"Open Korvane\" brings it to the foreground");
  check_window_shape(checks, app->main);
  checks.equal("the window says why it shows no screens", notice_text(app->main),
               expected_notice());

  PostMessageW(app->main, WM_CLOSE, 0, 0);
  checks.expect(wait_until([&] { return !IsWindowVisible(app->main); }, kReactLimit),
                "a close request hides the window");
  Sleep(500);
  checks.expect(app->child.running() && IsWindow(app->main),
                "after a close request the process and its window live on");
  choose(*app, TrayItem::kOpen);
  checks.expect(wait_until([&] { return IsWindowVisible(app->main) != FALSE; }, kReactLimit),
                "\"Open Korvane\" shows the same window again");
  check_quit(checks, *app, "--hidden");
}

// The system's class of popup menu windows.
constexpr wchar_t kMenuClass[] = L"#32768";

void click_icon(const RunningApp& app, UINT event) {
  PostMessageW(app.tray, WM_APP + 1, MAKEWPARAM(300, 300), MAKELPARAM(event, 1));
}

// Clicks the icon and waits for the menu window. Under Wine a menu opened within moments of
// the main window's hiding may be closed at once by the late focus change from the X server,
// so an attempt that shows no menu is repeated.
HWND open_tray_menu(const RunningApp& app, UINT event, int attempts = 3) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    click_icon(app, event);
    HWND menu = nullptr;
    const bool open = wait_until(
        [&] {
          menu = find_window(app.child.pid, kMenuClass);
          return menu != nullptr && IsWindowVisible(menu);
        },
        milliseconds(1500));
    if (open) return menu;
  }
  return nullptr;
}

// Picks an item of the open menu with the keyboard, as a user may: the first key selects an
// item (Down: the first, Up: the last), Enter chooses it. Menu handles belong to their process
// under Wine, so the items are reached this way rather than read.
void choose_with_keyboard(HWND menu_window, WPARAM select_key) {
  PostMessageW(menu_window, WM_KEYDOWN, select_key, 0);
  PostMessageW(menu_window, WM_KEYDOWN, VK_RETURN, 0);
}

// The notification area reports clicks on the icon as callback messages in the form of
// NOTIFYICON_VERSION_4, which is what the shell speaks to the icon under Wine too: the event in
// the low word of lparam, the anchor point in wparam.
void check_tray_menu(Checks& checks, const RunningApp& app) {
  struct Click {
    const char* what;
    UINT event;
    bool opens;
  };
  const Click clicks[] = {
      {"a right click opens the menu", WM_CONTEXTMENU, true},
      {"a left click opens the menu", NIN_SELECT, true},
      {"the keyboard opens the menu", NIN_KEYSELECT, true},
      {"hovering opens nothing", WM_MOUSEMOVE, false},
  };
  for (const Click& click : clicks) {
    const HWND menu = open_tray_menu(app, click.event, click.opens ? 3 : 1);
    checks.expect((menu != nullptr) == click.opens, click.what);
    if (menu == nullptr) continue;
    // What a click elsewhere does: the menu closes and the program goes on.
    SendMessageW(app.tray, WM_CANCELMODE, 0, 0);
    checks.expect(wait_until([&] { return !IsWindowVisible(menu); }, kReactLimit),
                  "the menu closes again");
  }

  PostMessageW(app.main, WM_CLOSE, 0, 0);
  wait_until([&] { return !IsWindowVisible(app.main); }, kReactLimit);
  if (const HWND menu = open_tray_menu(app, WM_CONTEXTMENU)) choose_with_keyboard(menu, VK_DOWN);
  checks.expect(wait_until([&] { return IsWindowVisible(app.main) != FALSE; }, kReactLimit),
                "the menu's first item shows the window");
}

void check_quit_from_menu(Checks& checks, const RunningApp& app) {
  if (const HWND menu = open_tray_menu(app, WM_CONTEXTMENU)) choose_with_keyboard(menu, VK_UP);
  const std::optional<DWORD> code = app.child.exit_code_within(kReactLimit);
  checks.expect(code == 0u, "the menu's last item ends the process with exit code 0",
                code ? std::to_string(*code) : "still running");
  if (!code) TerminateProcess(app.child.process.get(), 1);
}

void check_shown_start(Checks& checks, const std::wstring& exe) {
  // None of these is exactly --hidden.
  const std::optional<RunningApp> app = launch(checks, exe, L"--Hidden --hidden=yes -hidden");
  if (!app) return;
  checks.expect(wait_until([&] { return IsWindowVisible(app->main) != FALSE; }, kReactLimit),
                "without --hidden the window is shown");
  checks.expect(wait_until([&] { return GetForegroundWindow() == app->main; }, kReactLimit),
                "and has the focus");

  // Nothing keeps a second instance from starting beside the first.
  const std::optional<RunningApp> second = launch(checks, exe, L"--hidden");
  if (second) {
    checks.expect(app->child.running() && second->main != app->main,
                  "a second instance runs with its own window");
    check_quit(checks, *second, "second instance");
  }

  check_tray_menu(checks, *app);

  // An Explorer restart announces itself so; the icon is added again and the program goes on.
  PostMessageW(app->tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  Sleep(300);
  checks.expect(app->child.running(), "TaskbarCreated leaves the program running");
  check_quit_from_menu(checks, *app);
}

// A copy of the program in a folder of its own, without the loader: it must still start, say
// what is missing, keep its tray and quit with 0 (with an import library it would not start).
void check_missing_loader(Checks& checks, const std::wstring& exe) {
  const std::wstring folder =
      own_path().substr(0, own_path().find_last_of(L"\\/")) + L"\\loader-missing";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring copy = folder + L"\\korvane.exe";
  DeleteFileW((folder + L"\\" + kWebView2LoaderName).c_str());
  if (!checks.expect(CopyFileW(exe.c_str(), copy.c_str(), FALSE) != FALSE,
                     "a copy of korvane.exe without WebView2Loader.dll")) {
    return;
  }
  const std::optional<RunningApp> app = launch(checks, copy, L"");
  if (!app) return;
  checks.expect(wait_until([&] { return IsWindowVisible(app->main) != FALSE; }, kReactLimit),
                "without the loader the window is shown");
  checks.equal("without the loader the window says so", notice_text(app->main),
               to_utf8(KORVANE_EXPECT_WEBVIEW2 ? kLoaderMissingNotice : kNoWebViewNotice));
  check_quit(checks, *app, "without the loader");
}

// --version and --help answer on the output they were given and end with 0 by themselves: a
// start would put up a window and a tray and never end.
void check_version_and_help(Checks& checks, const std::wstring& exe) {
  const std::string version =
      std::string(kIdentity.product_name) + " " + std::string(kIdentity.version) + "\n";
  const struct {
    const wchar_t* args;
    std::string starts;
  } cases[] = {
      {L"--version", version},
      {L"--help", "Usage: korvane [--hidden]\n"},
      {L"--hidden --version", version},
  };
  for (const auto& c : cases) {
    const std::string label = "korvane.exe " + to_utf8(c.args);
    const auto run = run_captured(quoted(exe) + L" " + c.args, kStartLimit);
    if (!checks.expect(run.has_value(), label + ": ends by itself")) continue;
    checks.expect(run->exit_code == 0, label + ": exit code 0");
    checks.expect(run->output.starts_with(c.starts), label + ": prints " + run->output);
  }
}

}  // namespace
}  // namespace korvane::wine_test

int wmain(int argc, wchar_t** argv) {
  using namespace korvane::wine_test;
  Checks checks;
  if (argc < 2) return checks.abort("usage: app_checks <path of korvane.exe>");
  const std::wstring exe = argv[1];
  check_version_block(checks, exe);
  check_icon_group(checks, exe);
  check_version_and_help(checks, exe);
  check_hidden_start(checks, exe);
  check_shown_start(checks, exe);
  check_missing_loader(checks, exe);
  return checks.finish();
}
