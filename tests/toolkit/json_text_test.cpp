#include "toolkit/json_text.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace korvane {
namespace {

// What the JSON library writes for the same value: the answers of both writers must agree.
std::string library_form(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonText, StringsAsTheLibraryWritesThem) {
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) every_control += c;
  const std::string cases[] = {
      "",
      "plain text",
      every_control,
      "\"quoted\" and back\\slash",
      "slash / and DEL \x7f",
      "B\xc3\xbcro \xe4\xb8\xad \xf0\x9f\x98\x80",
      std::string("zero \0 inside", 13),
  };
  for (const std::string& text : cases) {
    std::string out;
    json_text::append_string(out, text);
    EXPECT_EQ(out, library_form(text)) << library_form(text);
  }
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},  // truncated at the end
      {"\xe4\xb8"
       "x",
       "\"\xef\xbf\xbd"
       "x\""},  // truncated sequence is one character
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
  };
  for (const Case& c : cases) {
    std::string out;
    json_text::append_string(out, c.text);
    EXPECT_EQ(out, c.json);
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(JsonText, NumbersAsTheLibraryWritesThem) {
  for (const std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1735689600123},
                                    std::numeric_limits<std::uint64_t>::max()}) {
    std::string out;
    json_text::append_unsigned(out, value);
    EXPECT_EQ(out, library_form(value));
  }
  for (const double value :
       {0.0, -0.0, 2.5, 180.0, 0.001, 0.05, 0.0005, 1e-7, 1e20, 1e6, 4e6, 4294967.295, 4294967.296,
        0.1 + 0.2, 123456789.0, -2.5, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min()}) {
    std::string out;
    json_text::append_double(out, value);
    EXPECT_EQ(out, library_form(value));
    EXPECT_EQ(nlohmann::json::parse(out).get<double>(), value) << out;
  }
  // Every idle time the sampler can produce is whole milliseconds.
  for (std::uint64_t ms = 0; ms < 200'000; ms += 7) {
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{4'294'700'000}}) {
      const double value = static_cast<double>(ms + offset) / 1000.0;
      std::string out;
      json_text::append_double(out, value);
      ASSERT_EQ(out, library_form(value)) << ms + offset << " ms";
    }
  }
  for (const double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    std::string out;
    json_text::append_double(out, value);
    EXPECT_EQ(out, "null");
  }
}

}  // namespace
}  // namespace korvane
