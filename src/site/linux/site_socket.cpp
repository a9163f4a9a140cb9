// Needs POSIX Unix domain sockets, SO_PEERCRED and file modes.

#include "site/linux/site_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvane {
namespace {

constexpr const char* kFolder = "korvane";
constexpr const char* kSocket = "site-bridge.sock";

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto text = path.string();
  if (text.size() >= sizeof(address.sun_path))
    return Result<sockaddr_un>::failure("the socket's path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return Result<sockaddr_un>::success(address);
}

// The folder is ours and nobody else's, or the channel is not opened at all: a folder made by
// another user could hand the bridge someone else's socket.
Status<> private_runtime_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Status<>::failure(errno_text("cannot make " + folder.string()));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return Status<>::failure(errno_text("cannot read " + folder.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
    return Status<>::failure(folder.string() + " is not a folder of this user");
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return Status<>::failure(errno_text("cannot make " + folder.string() + " private"));
  return ok_status();
}

// The bridge's side of the folder: made by this user and closed to everyone else's writes, so
// nobody else can have put the socket there. A folder that is not there yet means only that no
// companion has started.
std::optional<SiteConnectFailure> folder_of_this_user(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return SiteConnectFailure{errno != ENOENT, errno_text("cannot read " + folder.string())};
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 022) != 0)
    return SiteConnectFailure{true, folder.string() + " is not a private folder of this user"};
  return std::nullopt;
}

constexpr const char* kNotAccepting = "the listener does not take the connection";

// connect(2) on a non-blocking socket. A Unix socket whose listener has a full backlog answers
// EAGAIN at once; EINPROGRESS (other families' way) is waited for until the deadline.
Result<UniqueFd> start_connect(const std::filesystem::path& path, int deadline_ms) {
  using R = Result<UniqueFd>;
  const auto address = address_of(path);
  if (!address) return R::failure(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return R::failure(errno_text("socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.value()),
                sizeof(sockaddr_un)) == 0)
    return R::success(std::move(fd));
  if (errno == EAGAIN) return R::failure(kNotAccepting);
  if (errno != EINPROGRESS) return R::failure(errno_text("cannot connect to " + path.string()));
  pollfd wait{fd.get(), POLLOUT, 0};
  if (::poll(&wait, 1, deadline_ms) <= 0) return R::failure(kNotAccepting);
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
    return R::failure("cannot connect to " + path.string());
  return R::success(std::move(fd));
}

}  // namespace

std::optional<std::filesystem::path> site_socket_path(const EnvironmentLookup& env) {
  const auto runtime = env("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty() || (*runtime)[0] != '/') return std::nullopt;
  return std::filesystem::path(*runtime) / kFolder / kSocket;
}

Result<UniqueFd, SiteConnectFailure> connect_site_socket(const std::filesystem::path& path,
                                                         int deadline_ms) {
  using R = Result<UniqueFd, SiteConnectFailure>;
  if (auto refused = folder_of_this_user(path.parent_path())) return R::failure(*refused);
  auto fd = start_connect(path, deadline_ms);
  if (!fd) return R::failure({false, fd.error()});
  if (!same_user_peer(fd.value().get()))
    return R::failure({true, path.string() + " is another user's: nothing is sent there"});
  return R::success(std::move(fd).value());
}

Result<UniqueFd> listen_site_socket(const std::filesystem::path& path) {
  using R = Result<UniqueFd>;
  if (auto folder = private_runtime_folder(path.parent_path()); !folder)
    return R::failure(folder.error());
  const auto address = address_of(path);
  if (!address) return R::failure(address.error());
  // A listener that does not take the connection at once is still alive: its socket stays.
  if (auto other = start_connect(path, 0); other || other.error() == kNotAccepting)
    return R::failure("another companion listens on " + path.string());
  // Left by a companion that ended without cleaning up: nobody answers on it.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return R::failure(path.string() + " is not a socket");
    ::unlink(path.c_str());
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return R::failure(errno_text("socket"));
  // The socket is made 0600 from the start: no moment in which another user could connect.
  const mode_t old_mask = ::umask(077);
  const int bound =
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un));
  ::umask(old_mask);
  if (bound != 0) return R::failure(errno_text("cannot listen on " + path.string()));
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 8) != 0)
    return R::failure(errno_text("cannot listen on " + path.string()));
  return R::success(std::move(fd));
}

std::optional<pid_t> same_user_peer(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  if (credentials.uid != ::getuid()) return std::nullopt;
  return credentials.pid;
}

}  // namespace korvane
