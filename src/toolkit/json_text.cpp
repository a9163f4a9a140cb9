#include "toolkit/json_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "toolkit/utf8.h"

namespace korvane::json_text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes written as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0x20; byte < 0x80; ++byte) plain[byte] = true;
  plain['"'] = false;
  plain['\\'] = false;
  return plain;
}();

bool is_plain_ascii(char c) {
  return kPlainAscii[static_cast<unsigned char>(c)];
}

void append_escaped_ascii(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20) {
    out += c;
    return;
  }
  out += "\\u00";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

// Idle times are whole milliseconds in seconds. Such a value has at most ten significant digits,
// so its shortest round-trip form is exactly its decimal form, which the library writes in fixed
// notation: "180.0", "2.5", "0.001". Writing it here skips the general shortest-form search.
bool append_whole_milliseconds(std::string& out, double value) {
  constexpr double kLargest = 4294967.295;  // the longest idle time a 32-bit tick gap gives
  if (!(value >= 0.001 && value <= kLargest)) return false;
  const double ms = std::round(value * 1000.0);
  const auto whole = static_cast<std::uint64_t>(ms);
  if (static_cast<double>(whole) / 1000.0 != value) return false;
  append_unsigned(out, whole / 1000);
  out += '.';
  std::uint64_t fraction = whole % 1000;
  if (fraction == 0) {
    out += '0';
    return true;
  }
  int digits = 3;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  const std::size_t start = out.size();
  append_unsigned(out, fraction);
  // Leading zeros of the fraction (0.05 -> "05").
  out.insert(start, static_cast<std::size_t>(digits) - (out.size() - start), '0');
  return true;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Copy the longest run that needs no escaping in one piece.
    std::size_t run = pos;
    while (run < text.size() && is_plain_ascii(text[run])) ++run;
    out.append(text.substr(pos, run - pos));
    pos = run;
    if (pos == text.size()) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      append_escaped_ascii(out, text[pos]);
      ++pos;
      continue;
    }
    const auto decoded = utf8::decode(text, pos);
    if (decoded.valid) {
      out.append(text.substr(pos, decoded.length));
    } else {
      utf8::append(out, utf8::kReplacement);
    }
    pos += decoded.length;
  }
  out += '"';
}

void append_unsigned(std::string& out, std::uint64_t value) {
  std::array<char, 24> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  out.append(buffer.data(), end);
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (append_whole_milliseconds(out, value)) return;
  out += nlohmann::json(value).dump();
}

}  // namespace korvane::json_text
