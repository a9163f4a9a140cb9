// The tray icon following the host's sampling, read back from the shell that shows it: the tip
// of every notification icon lives in the shell's tooltip control, in the shell's process, so
// it is read there through memory lent in that process. The host and the tray are korvane.exe's
// own (the Windows host parts, the Tray with the configured looks), joined as the shell joins
// them; start_tracking and stop_tracking go through the host's bridge as the document sends them.
// With a folder as its argument it also saves a picture of the shell's tray window in each look
// there (tray-plain.png, tray-tracking.png).

#include <windows.h>
// After windows.h, whose types they use.
#include <commctrl.h>
// GDI+ needs the COM types that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
// After objidl.h.
#include <gdiplus.h>

#include <chrono>
#include <string>
#include <vector>

#include "check.h"
#include "child_process.h"
#include "core/answer_at_once.h"
#include "core/host.h"
#include "core/tray_config.h"
#include "platform/windows/resource_ids.h"
#include "platform/windows/tray.h"
#include "platform/windows/windows_shell.h"
#include "system/windows/unique_handle.h"
#include "system/windows/wide_text.h"

namespace korvane::wine_test {
namespace {

using testing::answer_at_once;

constexpr std::chrono::milliseconds kReactLimit(5000);
constexpr std::size_t kTipChars = 256;

// The tips of the tools of one tooltip control of another process.
std::vector<std::string> tips_of(HWND tooltip, DWORD pid) {
  std::vector<std::string> tips;
  UniqueKernelHandle process(OpenProcess(
      PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION, FALSE,
      pid));
  if (!process) return tips;
  const SIZE_T size = sizeof(TOOLINFOW) + kTipChars * sizeof(wchar_t);
  char* lent =
      static_cast<char*>(VirtualAllocEx(process.get(), nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  if (lent == nullptr) return tips;
  const auto count = SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.lpszText = reinterpret_cast<LPWSTR>(lent + sizeof(TOOLINFOW));
    std::wstring text(kTipChars, L'\0');
    const bool read = WriteProcessMemory(process.get(), lent, &info, sizeof info, nullptr) &&
                      WriteProcessMemory(process.get(), info.lpszText, text.data(),
                                         size - sizeof info, nullptr) &&
                      SendMessageW(tooltip, TTM_ENUMTOOLSW, static_cast<WPARAM>(i),
                                   reinterpret_cast<LPARAM>(lent)) != 0 &&
                      ReadProcessMemory(process.get(), info.lpszText, text.data(),
                                        (kTipChars - 1) * sizeof(wchar_t), nullptr);
    if (read) tips.push_back(to_utf8(text.c_str()));
  }
  VirtualFreeEx(process.get(), lent, 0, MEM_RELEASE);
  return tips;
}

// Every tip the shell's tooltip controls hold (the shell is another process).
std::vector<std::string> shell_tips() {
  struct Found {
    std::vector<std::string> tips;
  } found;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (std::wstring(name) != TOOLTIPS_CLASSW || pid == GetCurrentProcessId()) return TRUE;
        auto& tips = reinterpret_cast<Found*>(data)->tips;
        for (auto& tip : tips_of(window, pid)) tips.push_back(std::move(tip));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.tips;
}

bool shell_shows(const std::string& tip) {
  for (const auto& seen : shell_tips()) {
    if (seen == tip) return true;
  }
  return false;
}

std::string all_tips() {
  std::string text;
  for (const auto& tip : shell_tips()) text += "\"" + tip + "\" ";
  return text;
}

// The PNG encoder of GDI+.
constexpr CLSID kPngEncoder = {
    0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// Saves what the screen shows of the shell's tray window (Wine's own tray window when no
// desktop tray takes the icons) as a PNG.
bool picture_tray(const std::wstring& file) {
  const HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
  RECT area{};
  if (tray == nullptr || !GetWindowRect(tray, &area)) return false;
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ before = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  SelectObject(memory, before);
  bool saved = false;
  if (copied) {
    Gdiplus::GpBitmap* image = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image) == Gdiplus::Ok) {
      saved = Gdiplus::DllExports::GdipSaveImageToFile(image, file.c_str(), &kPngEncoder,
                                                       nullptr) == Gdiplus::Ok;
      Gdiplus::DllExports::GdipDisposeImage(image);
    }
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return saved;
}

}  // namespace
}  // namespace korvane::wine_test

// The folder and each missing parent: in a fresh clone not even artifacts/ exists yet.
static void make_folders(const std::wstring& path) {
  for (std::size_t at = path.find_first_of(L"\\/", 1); at != std::wstring::npos;
       at = path.find_first_of(L"\\/", at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryW(path.c_str(), nullptr);
}

int wmain(int argc, wchar_t** argv) {
  using namespace korvane;
  using namespace korvane::wine_test;
  Checks checks;
  auto parts = windows_host_parts();
  if (!parts) return checks.abort("host parts: " + parts.error());
  auto made = Tray::create(GetModuleHandleW(nullptr),
                           {.plain = KORVANE_IDI_APP, .tracking = KORVANE_IDI_TRACKING}, kTray,
                           {.open = [] {}, .quit = [] {}});
  if (!made) return checks.abort("tray: " + made.error());
  Tray& tray = *made.value();
  const Host host(std::move(parts).value(),
                  [&tray](bool tracking) { tray.show_tracking(tracking); });
  const std::wstring pictures = argc > 1 ? argv[1] : L"";
  ULONG_PTR gdiplus = 0;
  const Gdiplus::GdiplusStartupInput gdiplus_input;
  if (!pictures.empty()) {
    make_folders(pictures);
    Gdiplus::GdiplusStartup(&gdiplus, &gdiplus_input, nullptr);
  }
  const auto picture = [&](const wchar_t* name) {
    if (pictures.empty()) return;
    // The shell draws a changed icon a moment after it was told.
    wait_until([] { return false; }, std::chrono::milliseconds(500));
    checks.expect(picture_tray(pictures + L"\\" + name + L".png"),
                  "a picture of the tray: " + to_utf8(name));
  };

  const std::string plain(kTray.tooltip);
  const std::string tracking(kTray.tracking_tooltip);
  checks.expect(wait_until([&] { return shell_shows(plain); }, kReactLimit),
                "the new icon's tip is \"" + plain + "\"", all_tips());
  picture(L"tray-plain");
  struct Step {
    const char* command;
    const std::string& tip;
    const std::string& not_tip;
  };
  const Step steps[] = {
      {"start_tracking", tracking, plain}, {"start_tracking", tracking, plain},
      {"stop_tracking", plain, tracking},  {"stop_tracking", plain, tracking},
      {"start_tracking", tracking, plain}, {"stop_tracking", plain, tracking},
  };
  for (const Step& step : steps) {
    const bool ran = answer_at_once(host.bridge(), step.command, "{}").ok;
    const bool shown = wait_until(
        [&] { return shell_shows(step.tip) && !shell_shows(step.not_tip); }, kReactLimit);
    checks.expect(ran && shown,
                  std::string("after ") + step.command + " the tip is \"" + step.tip + "\"",
                  all_tips());
    if (&step == &steps[0]) picture(L"tray-tracking");
  }
  if (gdiplus != 0) Gdiplus::GdiplusShutdown(gdiplus);
  return checks.finish();
}
