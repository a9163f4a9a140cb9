#pragma once

// The Unicode data unicode_lower needs, generated at build time by gen_case_tables.cmake.

#include <cstdint>
#include <span>

namespace korvane::case_tables {

struct SimpleLower {
  char32_t code;
  char32_t lower;
};

// A lower-case form of more than one code point (U+0130 -> U+0069 U+0307).
struct SpecialLower {
  char32_t code;
  std::uint8_t length;
  char32_t lower[3];
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Each sorted by code point.
std::span<const SimpleLower> simple_lower();
std::span<const SpecialLower> special_lower();
std::span<const CodeRange> cased();
std::span<const CodeRange> case_ignorable();

}  // namespace korvane::case_tables
