// Needs POSIX sockets (AF_UNIX, SO_PEERCRED) and /proc.

#include "platform/linux/wayland/compositor_process.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "system/linux/process_tree.h"
#include "system/linux/unique_fd.h"

namespace korvane {
namespace {

constexpr std::string_view kKWinWrapper = "kwin_wayland_wrapper";

// The file name of an exe link, also when the program was replaced on disk since it started.
std::string_view file_name(std::string_view path) {
  path = without_deleted_mark(path);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::filesystem::path> wayland_socket_path(const EnvironmentLookup& env) {
  const auto display = env("WAYLAND_DISPLAY");
  if (!display || display->empty()) return std::nullopt;
  if (display->front() == '/') return std::filesystem::path(*display);
  const auto runtime = env("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty() || runtime->front() != '/') return std::nullopt;
  return std::filesystem::path(*runtime) / *display;
}

std::optional<pid_t> socket_listener_pid(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0)
    return std::nullopt;
  return peer.pid;
}

bool is_compositor_process(const std::filesystem::path& proc, pid_t candidate, pid_t listener) {
  if (candidate <= 0 || listener <= 0) return false;
  if (candidate == listener) return true;
  if (parent_pid(candidate, proc) != listener) return false;
  const auto listener_exe = process_executable_path(proc, listener);
  return listener_exe && file_name(*listener_exe) == kKWinWrapper;
}

}  // namespace korvane
