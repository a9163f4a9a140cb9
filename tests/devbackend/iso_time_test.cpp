#include "iso_time.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(IsoTimeTest, ReadsTheFormsClientsSendAndRefusesTheRest) {
  constexpr std::int64_t kBase = 1'800'000'000'000;  // 2027-01-15T08:00:00.000Z
  const struct {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2027-01-15T08:00:00.000Z", kBase},
      {"2027-01-15T08:00:00Z", kBase},
      {"2027-01-15T08:00:00.5Z", kBase + 500},
      {"2027-01-15T08:00:00.123999Z", kBase + 123},
      {"2027-01-15 08:00:00+00:00", kBase},
      {"2027-01-15T10:30:00+02:30", kBase},
      {"2027-01-15T03:00:00-0500", kBase},
      {"2027-01-15T08:00:00", std::nullopt},
      {"2027-02-30T08:00:00Z", std::nullopt},
      {"2027-01-15T24:00:00Z", std::nullopt},
      {"2027-01-15T08:00:00.Z", std::nullopt},
      {"2027-01-15T08:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso_ms(c.text), c.ms) << c.text;
}

TEST(IsoTimeTest, WritesUtcWithMilliseconds) {
  EXPECT_EQ(format_iso_ms(1'800'000'000'007), "2027-01-15T08:00:00.007Z");
  EXPECT_EQ(format_iso_ms(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(parse_iso_ms(format_iso_ms(951'782'400'999)), 951'782'400'999);  // a leap day
}

}  // namespace
}  // namespace korvane
