#include "iso_time.h"

#include <chrono>
#include <cstdio>

namespace korvane {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Parses exactly `count` digits at `pos`, advancing it.
std::optional<int> take_digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool take_char(std::string_view text, std::size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

// Zone offset in minutes east of UTC, or nullopt when malformed.
std::optional<int> take_zone(std::string_view text, std::size_t& pos) {
  if (take_char(text, pos, 'Z') || take_char(text, pos, 'z')) return 0;
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
  const int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  const auto hours = take_digits(text, pos, 2);
  if (!hours) return std::nullopt;
  take_char(text, pos, ':');
  const auto minutes = take_digits(text, pos, 2);
  if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return sign * (*hours * 60 + *minutes);
}

}  // namespace

std::string format_iso_ms(std::int64_t ms) {
  const auto point =
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  const auto day = std::chrono::floor<days>(point);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(point - day);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return buffer;
}

std::optional<std::int64_t> parse_iso_ms(std::string_view text) {
  std::size_t pos = 0;
  const auto year = take_digits(text, pos, 4);
  if (!year || !take_char(text, pos, '-')) return std::nullopt;
  const auto month = take_digits(text, pos, 2);
  if (!month || !take_char(text, pos, '-')) return std::nullopt;
  const auto day = take_digits(text, pos, 2);
  if (!day) return std::nullopt;
  if (!take_char(text, pos, 'T') && !take_char(text, pos, 't') && !take_char(text, pos, ' ')) {
    return std::nullopt;
  }
  const auto hour = take_digits(text, pos, 2);
  if (!hour || !take_char(text, pos, ':')) return std::nullopt;
  const auto minute = take_digits(text, pos, 2);
  if (!minute || !take_char(text, pos, ':')) return std::nullopt;
  const auto second = take_digits(text, pos, 2);
  if (!second) return std::nullopt;
  int millis = 0;
  if (take_char(text, pos, '.')) {
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 3) millis = millis * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (int i = digits; i < 3; ++i) millis *= 10;
  }
  const auto zone = take_zone(text, pos);
  if (!zone || pos != text.size()) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const std::int64_t day_ms =
      static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86'400'000;
  const std::int64_t time_ms =
      ((static_cast<std::int64_t>(*hour) * 60 + *minute) * 60 + *second) * 1000 + millis;
  return day_ms + time_ms - static_cast<std::int64_t>(*zone) * 60'000;
}

}  // namespace korvane
