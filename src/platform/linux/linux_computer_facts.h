#pragma once

// What the Linux shell tells the window's view of this computer, made from what it already
// holds: the routes its sampler chose at start, the browsers it registered the bridge with or
// found sandboxed, the bridges connected now and whether a tray host shows the tray item.

#include <cstdint>
#include <string>
#include <vector>

#include "core/computer_facts.h"
#include "site/latest_reports.h"
#include "site/linux/bridge_registration.h"

namespace korvane {

struct LinuxFactsSources {
  std::string desktop{};      // XDG_CURRENT_DESKTOP as the session sets it ("ubuntu:GNOME")
  std::string focus_route{};  // LinuxSampler's names
  std::string idle_route{};   // empty: none
  bool wayland = false;       // a Wayland session without a focus route of its own
  bool gnome_extension_off = false;
  bool gnome_extension_on_at_next_login = false;  // switched on by this start, for the next login
  std::vector<std::string> registered{};          // browser names the bridge is registered with
  std::vector<SandboxedBrowser> sandboxed{};
  std::vector<BridgeConnection> connections{};
  std::uint64_t now_ms = 0;  // the connections' clock
  bool tray_host = true;
};

void fill_linux_computer_facts(const LinuxFactsSources& sources, ComputerFacts& facts);

}  // namespace korvane
