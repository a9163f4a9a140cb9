#pragma once

// Needs a KWin session bus with org.kde.KWin.

#include <memory>

#include "platform/linux/wayland/focus_source.h"

namespace korvane {

// A KWin script, loaded through org.kde.kwin.Scripting, that reports each activation and title
// change to this source's own bus connection. The script is unloaded when the source is
// destroyed. nullptr when KWin or its scripting interface is not on the session bus.
std::unique_ptr<FocusSource> open_kwin_script_source();

}  // namespace korvane
