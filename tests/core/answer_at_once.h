#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/command_bridge.h"

namespace korvane::testing {

// A command's answer as it stands when the bridge has dispatched it, for checks whose handlers
// answer at once. One still waiting reads as an error, and its later answer goes nowhere.
inline CommandAnswer answer_at_once(const CommandBridge& bridge, std::string_view name,
                                    std::string_view args_json) {
  auto answer = std::make_shared<std::optional<CommandAnswer>>();
  bridge.dispatch(name, args_json, [answer](CommandAnswer given) {
    if (!*answer) *answer = std::move(given);
  });
  if (*answer) return std::move(**answer);
  return error_answer("command " + std::string(name) + " did not answer at once");
}

}  // namespace korvane::testing
