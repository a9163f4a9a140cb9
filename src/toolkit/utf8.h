#pragma once

// UTF-8 decoding and encoding steps shared by the text functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

struct Decoded {
  char32_t code;       // kReplacement when !valid
  std::size_t length;  // bytes consumed, at least 1
  bool valid;
};

// Decodes the character at text[pos] (pos < text.size()). An invalid sequence is consumed as its
// maximal subpart (the Unicode recommendation), which becomes one U+FFFD.
Decoded decode(std::string_view text, std::size_t pos);

void append(std::string& out, char32_t code);

}  // namespace korvane::utf8
