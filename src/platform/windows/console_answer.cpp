// Needs kernel32 and user32.

#include "platform/windows/console_answer.h"

#include <windows.h>

#include "core/identity.h"
#include "system/windows/unique_handle.h"
#include "system/windows/wide_text.h"

namespace korvane {
namespace {

bool write_all(HANDLE out, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

void answer_on_console(std::string_view text) {
  // A GUI program's standard handles are null unless its starter redirected them.
  if (HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
      given != nullptr && given != INVALID_HANDLE_VALUE && write_all(given, text))
    return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE opened = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    const UniqueKernelHandle console(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
    if (console && write_all(console.get(), text)) return;
  }
  const std::wstring title = to_wide(kIdentity.product_name);
  MessageBoxW(nullptr, to_wide(text).c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace korvane
