#pragma once

// Needs a GNOME Shell session on the session bus: org.gnome.Shell with the companion's shell
// extension enabled.

#include <memory>

#include "platform/linux/wayland/focus_source.h"

namespace korvane {

// The focused window as the shell extension reports it (its Changed signal, kept in a cache).
// nullptr when GNOME Shell is not on the bus or the extension is not enabled; the latter is
// logged with how to enable it, and, when given, sets *extension_off (the window tells the user
// the same).
std::unique_ptr<FocusSource> open_gnome_shell_source(bool* extension_off = nullptr);

}  // namespace korvane
