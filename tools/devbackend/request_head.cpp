#include "request_head.h"

namespace korvane {

HeadState check_head(std::string_view received, const HeadLimits& limits) {
  std::size_t header_lines = 0;
  std::size_t line_start = 0;
  for (std::size_t end; (end = received.find('\n', line_start)) != std::string_view::npos;
       line_start = end + 1) {
    if (end + 1 > limits.max_head_bytes) return HeadState::kTooLarge;
    const std::string_view line = received.substr(line_start, end - line_start);
    if (line_start == 0) continue;  // the request line
    if (line == "\r") return HeadState::kComplete;
    if (++header_lines > limits.max_header_count) return HeadState::kTooLarge;
  }
  return received.size() > limits.max_head_bytes ? HeadState::kTooLarge : HeadState::kIncomplete;
}

}  // namespace korvane
