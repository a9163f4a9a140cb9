#pragma once

// Conversions between the UTF-16 text of the Win32 API and the UTF-8 text of the core, done with
// the system's own converter (MultiByteToWideChar / WideCharToMultiByte).

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// UTF-8 to UTF-16; invalid UTF-8 sequences become U+FFFD.
std::wstring to_wide(std::string_view utf8);

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view utf16);

// UTF-16 to UTF-8, or nullopt when the text holds an unpaired surrogate (is not valid Unicode).
std::optional<std::string> to_utf8_strict(std::wstring_view utf16);

}  // namespace korvane
