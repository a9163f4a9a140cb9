#pragma once

// Needs POSIX Unix domain sockets and SO_PEERCRED.
//
// The local channel between the site bridge and the companion: a Unix socket in an owner-only
// folder of the user's runtime directory, $XDG_RUNTIME_DIR/korvane/site-bridge.sock.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/linux/wayland/unique_fd.h"
#include "platform/linux/xdg_paths.h"
#include "toolkit/result.h"

namespace korvane {

// nullopt without a usable XDG_RUNTIME_DIR (unset, empty or relative).
std::optional<std::filesystem::path> site_socket_path(const EnvironmentLookup& env);

// Makes the socket's folder (0700, refused when another user owns it), removes a socket no
// companion answers on, and listens (0600, non-blocking). Fails while another companion of
// this user listens there.
Result<UniqueFd> listen_site_socket(const std::filesystem::path& path);

// A blocking connection to the companion.
Result<UniqueFd> connect_site_socket(const std::filesystem::path& path);

// The peer's pid when it runs as this process's user; nullopt for anyone else.
std::optional<pid_t> same_user_peer(int fd);

}  // namespace korvane
