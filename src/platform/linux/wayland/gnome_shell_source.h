#pragma once

// Needs a GNOME Shell session on the session bus: org.gnome.Shell with the companion's shell
// extension enabled.

#include <memory>

#include "platform/linux/wayland/focus_source.h"

namespace korvane {

// The focused window as the shell extension reports it (its Changed signal, kept in a cache).
// nullptr when GNOME Shell is not on the bus or the extension is not enabled. With
// `extension_missing` given, the latter sets it true and the caller tells the user; without,
// it is logged with how to enable it.
std::unique_ptr<FocusSource> open_gnome_shell_source(bool* extension_missing = nullptr);

// The uuid of the extension the build makes.
const char* shell_extension_uuid();

}  // namespace korvane
