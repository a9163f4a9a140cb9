#pragma once

// Needs a KWin (Plasma) Wayland session (WAYLAND_DISPLAY).

#include <memory>

#include "platform/linux/wayland/focus_source.h"

namespace korvane {

// org_kde_plasma_window_management on our own Wayland connection. KWin offers it only to a
// program whose installed desktop entry has Exec= the program's real path and
// X-KDE-Wayland-Interfaces=org_kde_plasma_window_management; nullptr when it is not offered.
std::unique_ptr<FocusSource> open_kwin_window_management_source();

}  // namespace korvane
