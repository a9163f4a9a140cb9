#pragma once

#include <string_view>

#include "core/identity.h"

namespace korvane {

// The texts of the tray item: its tooltip (the Linux indicator shows it as its title), the one
// it has instead while the host samples this computer, and its menu of the open and quit items,
// in this order, with the unlock item before them while it is needed. UTF-8. When the companion
// cannot do its job on this desktop, the tooltip says so instead of the plain one (tray_notice in
// computer_facts.h), in the words of the window's status line.
struct TrayConfig {
  std::string_view tooltip;
  std::string_view tracking_tooltip;
  std::string_view blind_tooltip;    // nothing in front is seen
  std::string_view no_idle_tooltip;  // no keyboard and mouse activity
  std::string_view open_item;        // shows the window and brings it to the front
  std::string_view quit_item;        // ends the program
  // While the credential store waits for the user to unlock it, the menu begins with this item,
  // and the tooltip is this one, since sessions from the phone are not counted meanwhile.
  std::string_view unlock_item;
  std::string_view locked_tooltip;
};

inline constexpr TrayConfig kTray{
    .tooltip = kIdentity.product_name,
    .tracking_tooltip = "Korvane \xe2\x80\x94 tracking this computer",
    .blind_tooltip =
        "Korvane \xe2\x80\x94 cannot see which app is in front. Open Korvane, "
        "This computer",
    .no_idle_tooltip =
        "Korvane \xe2\x80\x94 cannot tell whether you are typing. Open Korvane, "
        "This computer",
    .open_item = "Open Korvane",
    .quit_item = "Quit",
    .unlock_item = "Unlock the keyring",
    .locked_tooltip = "Korvane \xe2\x80\x94 unlock the keyring to count sessions",
};

}  // namespace korvane
