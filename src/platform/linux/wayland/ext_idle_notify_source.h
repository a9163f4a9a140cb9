#pragma once

#include <memory>

#include "platform/linux/wayland/idle_source.h"

namespace korvane {

// The idle time from ext_idle_notifier_v1 (wlroots compositors after sway 1.7, KWin); nullptr
// without a Wayland display, the global or a seat.
std::unique_ptr<IdleSource> open_ext_idle_source();

}  // namespace korvane
