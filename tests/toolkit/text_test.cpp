#include "toolkit/text.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(Utf16ToUtf8, ConvertsAndReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"ascii path", u"C:\\Windows\\notepad.exe", "C:\\Windows\\notepad.exe"},
      {"two and three byte forms", u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
      {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"lone high surrogate", std::u16string{u'a', char16_t{0xD83D}, u'b'},
       "a\xef\xbf\xbd"
       "b"},
      {"lone low surrogate", std::u16string{char16_t{0xDE00}, u'b'},
       "\xef\xbf\xbd"
       "b"},
      {"high surrogate at the end", std::u16string{u'a', char16_t{0xD83D}}, "a\xef\xbf\xbd"},
      {"low before high", std::u16string{char16_t{0xDE00}, char16_t{0xD83D}},
       "\xef\xbf\xbd\xef\xbf\xbd"},
      {"two highs then a low", std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}},
       "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"embedded zero", std::u16string{u'a', u'\0', u'b'}, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_to_utf8(c.input), c.expected) << c.name;
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  struct Case {
    const char* name;
    std::string input;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"mixed case and inner blanks", "My  Desk PC", true},
      {"four byte form", "\xf0\x9f\x98\x80", true},
      {"largest code point", "\xf4\x8f\xbf\xbf", true},
      {"lone continuation byte", "\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three byte form", "\xe0\x80\xaf", false},
      {"encoded surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"truncated at the end", "abc\xe4\xb8", false},
      {"Latin-1 byte", "Caf\xe9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.name;
}

TEST(UnicodeLower, ExecutableNames) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"MyTool.EXE", "mytool.exe"},
      {"MSEDGE.EXE", "msedge.exe"},
      {"already lower.exe", "already lower.exe"},
      {"\xc3\x84RGER.EXE", "\xc3\xa4rger.exe"},         // Ärger
      {"\xc4\xb0STANBUL.EXE", "i\xcc\x87stanbul.exe"},  // U+0130 lowers to two
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // final ς
      // The full stop is case-ignorable and E is cased: the sigma is not final here.
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3.EXE", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83.exe"},
      {"\xce\x91\xce\xa3.", "\xce\xb1\xcf\x82."},  // ΑΣ. -> ας.
      {"\xce\xa3", "\xcf\x83"},                    // alone: not final
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},    // initial
      {"\xce\x91'\xce\xa3", "\xce\xb1'\xcf\x82"},  // apostrophe is skipped
      {"1\xce\xa3", "1\xcf\x83"},                  // a digit is not cased
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},    // Deseret, outside the BMP
      {"bad\xffNAME", "bad\xef\xbf\xbdname"},      // invalid byte -> U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_lower(c.input), c.expected) << c.input;
}

// The reference: ICU's full lower-case mapping in the root locale, of the same Unicode version
// as the tables.
std::string icu_lower(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::u16string lower(text.size() * 3 + 4, u'\0');
  const int32_t lower_units =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), text.data(),
                   static_cast<int32_t>(text.size()), "", &status);
  std::string out(static_cast<std::size_t>(lower_units) * 3 + 4, '\0');
  int32_t out_bytes = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_bytes, lower.data(), lower_units,
              &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(out_bytes));
  return out;
}

std::u16string utf16_of(char32_t code) {
  if (code < 0x10000) return std::u16string(1, static_cast<char16_t>(code));
  code -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (code >> 10)),
          static_cast<char16_t>(0xDC00 + (code & 0x3FF))};
}

std::vector<std::string> split_at_spaces(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t space; (space = text.find(' ', start)) != std::string::npos; start = space + 1) {
    parts.push_back(text.substr(start, space - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Every code point of the planes that hold cased, case-ignorable or case-mapped characters
// (0, 1 and 14), alone and as the neighbour of a capital sigma on either side, so every entry of
// the mapping tables and of the cased and case-ignorable sets is compared. The texts are lowered
// in one piece each, separated by spaces: a space is neither cased nor case-ignorable, so it
// ends the sigma's context, and no lower-case form contains one.
TEST(UnicodeLower, AgreesWithIcuOnEveryCodePoint) {
  struct Form {
    const char* name;
    std::u16string before;
    std::u16string after;
  };
  const Form forms[] = {
      {"alone", u"", u""},
      {"after a cased letter and a sigma", u"\u0391\u03A3", u""},
      {"before a sigma", u"", u"\u03A3"},
  };
  std::vector<char32_t> codes;
  for (char32_t code = 0; code <= 0xEFFFF; ++code) {
    if (code == U' ' || (code >= 0xD800 && code <= 0xDFFF)) continue;
    if (code >= 0x20000 && code < 0xE0000) continue;
    codes.push_back(code);
  }
  for (const Form& form : forms) {
    std::u16string text;
    for (const char32_t code : codes) {
      if (!text.empty()) text += u' ';
      text += form.before + utf16_of(code) + form.after;
    }
    const auto got = split_at_spaces(unicode_lower(utf16_to_utf8(text)));
    const auto want = split_at_spaces(icu_lower(text));
    ASSERT_EQ(got.size(), codes.size()) << form.name;
    ASSERT_EQ(want.size(), codes.size()) << form.name;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < codes.size() && mismatches < 10; ++i) {
      if (got[i] == want[i]) continue;
      ++mismatches;
      ADD_FAILURE() << form.name << ": U+" << std::hex << static_cast<std::uint32_t>(codes[i])
                    << " lowers to " << got[i] << ", want " << want[i];
    }
  }
}

TEST(CutUtf8ToUtf16Units, KeepsWholeCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t max_units;
    std::string expected;
  };
  const std::string emoji = "\xf0\x9f\x98\x80";  // two units
  const Case cases[] = {
      {"short text unchanged", "abc", 511, "abc"},
      {"cut at the limit", std::string(600, 'x'), 511, std::string(511, 'x')},
      {"exactly at the limit", std::string(511, 'x'), 511, std::string(511, 'x')},
      {"pair that would straddle the limit is left out", std::string(510, 'x') + emoji, 511,
       std::string(510, 'x')},
      {"pair that fits", std::string(509, 'x') + emoji + "y", 511, std::string(509, 'x') + emoji},
      {"three byte characters count one unit", "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", 2,
       "\xe4\xb8\xad\xe4\xb8\xad"},
      {"invalid byte counts one unit", "\xff\xffz", 2, "\xff\xff"},
      {"zero units", "abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_utf8_to_utf16_units(c.input, c.max_units), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace korvane
