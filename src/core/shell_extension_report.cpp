#include "core/shell_extension_report.h"

namespace korvane {

std::string_view shell_extension_state_name(ShellExtensionState state) {
  switch (state) {
    case ShellExtensionState::kNotNeeded:
      return "not_needed";
    case ShellExtensionState::kOnNow:
      return "on_now";
    case ShellExtensionState::kOnAtNextLogin:
      return "on_at_next_login";
    case ShellExtensionState::kLeftOff:
      return "left_off";
    case ShellExtensionState::kCannot:
      return "cannot";
  }
  return "not_needed";
}

}  // namespace korvane
