#pragma once

// Needs kernel32 (Toolhelp snapshots, QueryFullProcessImageNameW).

#include <cstdint>
#include <optional>
#include <string>

#include "site/join.h"

namespace korvane {

// The parent of a process; nullopt when it is gone.
std::optional<std::uint32_t> windows_parent_pid(std::uint32_t pid);

// The app id (lower-cased image file name, "chrome.exe") of a process; empty when unreadable.
std::string windows_process_app_id(std::uint32_t pid);

// Whether a browser process and a window's owner are one browser: the same process, or one an
// ancestor of the other.
bool windows_same_process_tree(std::uint32_t browser, std::uint32_t window);

// The browser that started a bridge process: its parent, or the first ancestor that is not
// cmd.exe (the Chromium family starts a bridge through it on Windows).
ReportingBrowser windows_reporting_browser(std::uint32_t bridge_pid);

}  // namespace korvane
