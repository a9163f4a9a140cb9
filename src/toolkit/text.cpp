#include "toolkit/text.h"

#include <algorithm>
#include <vector>

#include "toolkit/case_tables.h"
#include "toolkit/utf8.h"

namespace korvane {
namespace {

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kFinalSigma = U'\u03C2';

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool in_ranges(std::span<const case_tables::CodeRange> ranges, char32_t code) {
  auto it = std::ranges::upper_bound(ranges, code, {}, &case_tables::CodeRange::first);
  return it != ranges.begin() && code <= std::prev(it)->last;
}

bool is_cased(char32_t code) {
  return in_ranges(case_tables::cased(), code);
}
bool is_case_ignorable(char32_t code) {
  return in_ranges(case_tables::case_ignorable(), code);
}

// Final_Sigma: a cased letter comes before (case-ignorable characters skipped) and none comes
// after. A character that is both case-ignorable and cased counts as ignorable.
bool is_final_sigma(const std::vector<char32_t>& codes, std::size_t index) {
  bool cased_before = false;
  for (std::size_t i = index; i-- > 0;) {
    if (is_case_ignorable(codes[i])) continue;
    cased_before = is_cased(codes[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = index + 1; i < codes.size(); ++i) {
    if (is_case_ignorable(codes[i])) continue;
    return !is_cased(codes[i]);
  }
  return true;
}

void append_lower(std::string& out, char32_t code) {
  const auto special = case_tables::special_lower();
  auto sp = std::ranges::lower_bound(special, code, {}, &case_tables::SpecialLower::code);
  if (sp != special.end() && sp->code == code) {
    for (std::size_t i = 0; i < sp->length; ++i) utf8::append(out, sp->lower[i]);
    return;
  }
  const auto simple = case_tables::simple_lower();
  auto it = std::ranges::lower_bound(simple, code, {}, &case_tables::SimpleLower::code);
  utf8::append(out, it != simple.end() && it->code == code ? it->lower : code);
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      const char32_t low = text[++i];
      utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      utf8::append(out, utf8::kReplacement);
    } else {
      utf8::append(out, unit);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = utf8::decode(text, pos);
    if (!decoded.valid) return false;
    pos += decoded.length;
  }
  return true;
}

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The final-sigma rule looks at neighbours on both sides, so decode the whole text first.
  std::vector<char32_t> codes;
  codes.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = utf8::decode(text, pos);
    codes.push_back(decoded.code);
    pos += decoded.length;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == kCapitalSigma && is_final_sigma(codes, i)) {
      utf8::append(out, kFinalSigma);
    } else {
      append_lower(out, codes[i]);
    }
  }
  return out;
}

std::string_view cut_utf8_to_utf16_units(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = utf8::decode(text, pos);
    const std::size_t needed = decoded.code >= 0x10000 ? 2 : 1;
    if (units + needed > max_units) break;
    units += needed;
    pos += decoded.length;
  }
  return text.substr(0, pos);
}

}  // namespace korvane
