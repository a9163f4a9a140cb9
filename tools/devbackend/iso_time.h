#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Milliseconds since the Unix epoch as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string format_iso_ms(std::int64_t ms);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" (a space may stand for the "T");
// digits beyond milliseconds are cut, not rounded. A time without a zone is refused, because
// guessing one would shift every segment by the server's offset.
std::optional<std::int64_t> parse_iso_ms(std::string_view text);

}  // namespace korvane
