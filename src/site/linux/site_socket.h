#pragma once

// Needs POSIX Unix domain sockets and SO_PEERCRED.
//
// The local channel between the site bridge and the companion: a Unix socket in an owner-only
// folder of the user's runtime directory, $XDG_RUNTIME_DIR/korvane/site-bridge.sock.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "system/linux/unique_fd.h"
#include "system/linux/xdg_paths.h"
#include "toolkit/result.h"

namespace korvane {

// nullopt without a usable XDG_RUNTIME_DIR (unset, empty or relative).
std::optional<std::filesystem::path> site_socket_path(const EnvironmentLookup& env);

// Makes the socket's folder (0700, refused when another user owns it), removes a socket no
// companion answers on, and listens (0600, non-blocking). Fails while another companion of
// this user listens there, also one too busy to take the connection.
Result<UniqueFd> listen_site_socket(const std::filesystem::path& path);

// A non-blocking connection to the companion, as the bridge makes it: only into a folder of
// this user that nobody else may write to, and only to a listener of this user, so no one
// else's program hears a report. Never waits longer than deadline_ms for a listener that does
// not take the connection.
struct SiteConnectFailure {
  // The folder or the listener is not this user's: worth a word, unlike a companion not there.
  bool untrusted = false;
  std::string text;
};
Result<UniqueFd, SiteConnectFailure> connect_site_socket(const std::filesystem::path& path,
                                                         int deadline_ms = 1000);

// The peer's pid when it runs as this process's user; nullopt for anyone else.
std::optional<pid_t> same_user_peer(int fd);

}  // namespace korvane
