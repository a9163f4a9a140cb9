#pragma once

// What the Windows shell tells the window's view of this computer: the Win32 routes, which are
// always there, the browsers whose bridge is connected now (KorvaneSetup.exe registers the
// bridge, so the shell knows of a browser only once it connects) and whether the tray icon is
// in the notification area.

#include <cstdint>
#include <vector>

#include "core/computer_facts.h"
#include "site/latest_reports.h"

namespace korvane {

void fill_windows_computer_facts(const std::vector<BridgeConnection>& connections,
                                 std::uint64_t now_ms, bool tray_shown, ComputerFacts& facts);

}  // namespace korvane
