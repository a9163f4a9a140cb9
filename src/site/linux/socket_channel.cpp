// Needs POSIX poll, eventfd, Unix domain sockets and /proc.

#include "site/linux/socket_channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "core/monotonic_clock.h"
#include "core/sampling.h"
#include "site/companion_end.h"
#include "site/linux/program_file.h"
#include "site/linux/site_socket.h"
#include "system/linux/process_tree.h"

namespace korvane {
namespace {

// Out of descriptors, accepting again at once would fail again at once: the listener rests.
bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int ms_until(std::uint64_t due, std::uint64_t now) {
  return due > now ? static_cast<int>(due - now) : 0;
}

// The browser is the bridge's parent: the browser starts the bridge itself.
ReportingBrowser browser_of(pid_t bridge_pid) {
  ReportingBrowser browser;
  const auto parent = parent_pid(bridge_pid);
  if (!parent || *parent <= 1) return browser;
  browser.pid = *parent;
  browser.executable = process_program_file(*parent);
  if (const auto exe = process_executable_path("/proc", *parent))
    browser.app_id = app_id_from_path(without_deleted_mark(*exe), '/');
  return browser;
}

// A notice is a few bytes on a local socket; a bridge that cannot take them now is stuck and is
// dropped rather than waited for.
bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n =
        ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<SocketChannel>> SocketChannel::open(const std::filesystem::path& path,
                                                           std::shared_ptr<LatestReports> reports) {
  using R = Result<std::unique_ptr<SocketChannel>>;
  auto listener = listen_site_socket(path);
  if (!listener) return R::failure(listener.error());
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return R::failure("cannot make an eventfd");
  return R::success(std::make_unique<SocketChannel>(Key{}, path, std::move(listener).value(),
                                                    std::move(wake), std::move(reports)));
}

SocketChannel::SocketChannel(Key, std::filesystem::path path, UniqueFd listener, UniqueFd wake,
                             std::shared_ptr<LatestReports> reports)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      wake_(std::move(wake)),
      reports_(std::move(reports)),
      thread_([this] { run(); }) {}

SocketChannel::~SocketChannel() {
  stopping_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof(one));
  thread_.join();
  ::unlink(path_.c_str());
}

void SocketChannel::set_sampling(bool on) {
  if (sampling_.exchange(on) == on) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof(one));
}

void SocketChannel::run() {
  struct Bridge {
    UniqueFd fd;
    CompanionEnd::Bridge key = 0;
  };
  std::vector<Bridge> bridges;  // oldest first, as end knows them
  CompanionEnd end(reports_, kMaxBridges);
  std::uint64_t accept_at_ms = 0;  // the listener rests until then
  auto close = [&bridges](CompanionEnd::Bridge key) {
    std::erase_if(bridges, [key](const Bridge& bridge) { return bridge.key == key; });
  };
  auto drop = [&](std::size_t at) {
    end.disconnect(bridges[at].key);
    bridges.erase(bridges.begin() + static_cast<std::ptrdiff_t>(at));
  };
  while (!stopping_.load()) {
    auto now = monotonic_ms();
    const bool accepting = now >= accept_at_ms;
    int timeout = accepting ? -1 : ms_until(accept_at_ms, now);
    if (const auto wait = end.wait_ms(now)) {
      const int left = static_cast<int>(*wait);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    // poll skips a negative descriptor: a resting listener is not looked at.
    std::vector<pollfd> fds{{wake_.get(), POLLIN, 0},
                            {accepting ? listener_.get() : -1, POLLIN, 0}};
    for (const auto& bridge : bridges) fds.push_back({bridge.fd.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    now = monotonic_ms();

    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof(count));
    }
    // By their place in fds: nothing is added or dropped before this.
    for (std::size_t i = fds.size(); i-- > 2;) {
      const std::size_t at = i - 2;
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const auto n = ::recv(bridges[at].fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0 ||
          !end.receive(bridges[at].key, std::string_view(buffer, static_cast<std::size_t>(n)), now))
        drop(at);
    }
    for (const auto key : end.stalled(now)) close(key);

    if (accepting && (fds[1].revents & POLLIN)) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client && out_of_descriptors(errno)) accept_at_ms = now + kAcceptRestMs;
      // Another user's program is closed unanswered.
      if (const auto peer = client ? same_user_peer(client.get()) : std::nullopt) {
        const auto admitted = end.connect(browser_of(*peer));
        if (admitted.dropped) close(*admitted.dropped);
        if (admitted.notice && !send_all(client.get(), *admitted.notice))
          end.disconnect(admitted.bridge);
        else
          bridges.push_back({std::move(client), admitted.bridge});
      }
    }

    if (const auto notice = end.sampling(sampling_.load()))
      for (std::size_t i = bridges.size(); i-- > 0;)
        if (!send_all(bridges[i].fd.get(), *notice)) drop(i);
  }
}

}  // namespace korvane
