#pragma once

// Needs a Wayland compositor's socket (WAYLAND_DISPLAY, XDG_RUNTIME_DIR) and /proc.
//
// Anyone on the session bus may own a desktop's well-known name (org.gnome.Shell,
// org.kde.KWin, ...) when the desktop has not taken it, or allows it to be taken over; only the
// process that serves the Wayland display is known to be the desktop. The bus routes believe a
// name's owner only when its process is that one.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "system/linux/xdg_paths.h"

namespace korvane {

// The path of the display's socket: WAYLAND_DISPLAY itself when absolute, else under
// XDG_RUNTIME_DIR. nullopt without either.
std::optional<std::filesystem::path> wayland_socket_path(const EnvironmentLookup& env);

// The process at the other end of a new connection to the socket (SO_PEERCRED): the one that
// listens on it. nullopt when nothing answers there.
std::optional<pid_t> socket_listener_pid(const std::filesystem::path& socket);

// Whether `candidate` is the compositor whose display socket `listener` listens on: the same
// process or, where KWin's wrapper holds the socket and runs kwin_wayland as its child to
// restart it after a crash, the wrapper's direct child. No other process's children count: a
// shell starts the user's programs as its own.
bool is_compositor_process(const std::filesystem::path& proc, pid_t candidate, pid_t listener);

}  // namespace korvane
