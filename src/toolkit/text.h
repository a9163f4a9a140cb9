#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

bool is_valid_utf8(std::string_view text);

// Full Unicode lower-case mapping, locale-independent: the multi-character mapping of U+0130
// and the final-sigma rule included. Invalid UTF-8 sequences become U+FFFD.
std::string unicode_lower(std::string_view utf8);

// The longest prefix of text that is at most max_units UTF-16 units long and does not split a
// character. An invalid UTF-8 sequence counts as one unit (the U+FFFD it stands for).
std::string_view cut_utf8_to_utf16_units(std::string_view text, std::size_t max_units);

}  // namespace korvane
