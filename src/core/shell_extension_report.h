#pragma once

// What became of the desktop shell's extension that a desktop needs before the companion sees
// the window in front (GNOME Shell's, on Wayland): the host turns it on at start where the
// shell allows it, and the page tells the user what is left to do.

#include <string>
#include <string_view>

namespace korvane {

enum class ShellExtensionState {
  kNotNeeded,      // not such a desktop, or the extension already reports
  kOnNow,          // turned on by this start and reporting: nothing is left to do
  kOnAtNextLogin,  // turned on for the shell's next start: a log-out and log-in finishes it
  kLeftOff,        // the user switched it off; left so, the window gives the command
  kCannot,         // the shell did not take it (detail says why); the window gives the command
};

struct ShellExtensionReport {
  ShellExtensionState state = ShellExtensionState::kNotNeeded;
  std::string uuid;    // the extension's, for the command that enables it
  std::string detail;  // why, for kCannot
};

// The state's name as the page reads it: "not_needed", "on_now", "on_at_next_login",
// "left_off", "cannot".
std::string_view shell_extension_state_name(ShellExtensionState state);

}  // namespace korvane
