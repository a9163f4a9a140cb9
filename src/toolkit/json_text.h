#pragma once

// Writing JSON text straight into a string, for answers too large to build as a JSON document
// first (a full drain_samples answer). The forms match what nlohmann::json's compact dump writes
// with invalid UTF-8 replaced, so both writers can serve the same answer.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::json_text {

// text as a quoted JSON string: quote, backslash and control characters escaped, everything else
// kept as UTF-8; every invalid UTF-8 sequence becomes U+FFFD.
void append_string(std::string& out, std::string_view text);

void append_unsigned(std::string& out, std::uint64_t value);

// The shortest text that reads back as the same value, in the library's notation ("180.0",
// "2.5", "1e-07"); null when the value is not finite.
void append_double(std::string& out, double value);

}  // namespace korvane::json_text
