#pragma once

// Needs a GNOME Shell session on the session bus: org.gnome.Mutter.IdleMonitor.

#include <memory>

#include "platform/linux/wayland/idle_source.h"

namespace korvane {

// Idle time from Mutter's idle monitor, kept current by an idle watch (kIdleThresholdMs) and a
// user-active watch rather than asked for in every pass. nullptr when the monitor is not on the
// bus.
std::unique_ptr<IdleSource> open_gnome_idle_monitor_source();

}  // namespace korvane
