// Needs kernel32.

#include "system/windows/wide_text.h"

#include <windows.h>

#include <climits>

namespace korvane {
namespace {

// The converters take int lengths; no text this program handles comes near that, so a longer
// one is treated as a conversion failure rather than silently cut.
bool fits_in_int(std::size_t size) {
  return size <= static_cast<std::size_t>(INT_MAX);
}

std::optional<std::string> convert_to_utf8(std::wstring_view utf16, DWORD flags) {
  if (utf16.empty()) return std::string();
  if (!fits_in_int(utf16.size())) return std::nullopt;
  const int length = static_cast<int>(utf16.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, flags, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int written = WideCharToMultiByte(CP_UTF8, flags, utf16.data(), length, out.data(), needed,
                                          nullptr, nullptr);
  if (written != needed) return std::nullopt;
  return out;
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty() || !fits_in_int(utf8.size())) return {};
  const int length = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  return convert_to_utf8(utf16, 0).value_or(std::string());
}

std::optional<std::string> to_utf8_strict(std::wstring_view utf16) {
  return convert_to_utf8(utf16, WC_ERR_INVALID_CHARS);
}

}  // namespace korvane
