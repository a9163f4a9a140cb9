#pragma once

// The words the companion's window uses, so the phone commands read as the window does: a
// pairing code grouped as shown on the link screen, and states as the status screen names them.

#include <string>
#include <string_view>

namespace korvane {

// "84SFAJGR" as "84SF-AJGR": the first four characters, a hyphen, the rest. A code of four
// characters or fewer is left as it is.
inline std::string shown_pairing_code(std::string_view code) {
  if (code.size() <= 4) return std::string(code);
  return std::string(code.substr(0, 4)) + "-" + std::string(code.substr(4));
}

// "work" as "Working", and so on; an unknown state keeps its wire name.
inline std::string shown_state(std::string_view state) {
  if (state == "work") return "Working";
  if (state == "neutral") return "Neutral";
  if (state == "distract") return "Distracted";
  if (state == "unknown") return "Grey zone";
  if (state == "idle") return "Idle";
  return std::string(state);
}

}  // namespace korvane
