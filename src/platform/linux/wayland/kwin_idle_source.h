#pragma once

#include <memory>

#include "platform/linux/wayland/idle_source.h"

namespace korvane {

// The idle time from org_kde_kwin_idle (sway 1.7, KWin); nullptr without a Wayland display, the
// global or a seat.
std::unique_ptr<IdleSource> open_kwin_idle_source();

}  // namespace korvane
