// How much of a request's head the server takes before it hands the request on: a request
// line, at most so many header lines, at most so many bytes in all. Checked on the bytes as
// they arrive, so a head past the limits is refused before it is kept whole.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane {

struct HeadLimits {
  std::size_t max_header_count = 100;
  std::size_t max_head_bytes = 64 * 1024;  // request line, headers and the blank line
};

enum class HeadState {
  kIncomplete,  // no blank line yet, within the limits
  kComplete,    // the blank line arrived within the limits
  kTooLarge,    // too many header lines or bytes
};

// `received` is what arrived so far; bytes past the blank line (a body, a next request) are
// not looked at. Every line counts, a bare LF one too, since the parser skips those but reads
// on.
HeadState check_head(std::string_view received, const HeadLimits& limits);

}  // namespace korvane
