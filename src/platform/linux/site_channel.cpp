// Needs POSIX poll, eventfd, Unix domain sockets and /proc/PID/exe.

#include "platform/linux/site_channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "core/monotonic_clock.h"
#include "core/native_messaging.h"
#include "core/sampling.h"
#include "core/site_report.h"
#include "platform/linux/process_tree.h"
#include "platform/linux/site_program_file.h"
#include "platform/linux/site_socket.h"

namespace korvane {
namespace {

struct Bridge {
  UniqueFd fd;
  std::uint64_t key = 0;
  FrameReader reader;
  // Since when the reader holds the start of a frame whose rest has not come.
  std::optional<std::uint64_t> partial_since_ms;
};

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
  std::error_code error;
  const auto exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(*parent) + "/exe", error);
  browser.executable = process_program_file(*parent);
  if (!error) {
    auto path = exe.string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    browser.app_id = app_id_from_path(path, '/');
  }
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

bool send_notice(int fd, bool on) {
  const auto frame = encode_message_frame(sampling_notice(on));
  return frame && send_all(fd, *frame);
}

}  // namespace

Result<std::unique_ptr<SiteChannel>> SiteChannel::open(const std::filesystem::path& path,
                                                       std::shared_ptr<SiteReports> reports) {
  using R = Result<std::unique_ptr<SiteChannel>>;
  auto listener = listen_site_socket(path);
  if (!listener) return R::failure(listener.error());
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return R::failure("cannot make an eventfd");
  return R::success(std::make_unique<SiteChannel>(Key{}, path, std::move(listener).value(),
                                                  std::move(wake), std::move(reports)));
}

SiteChannel::SiteChannel(Key, std::filesystem::path path, UniqueFd listener, UniqueFd wake,
                         std::shared_ptr<SiteReports> reports)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      wake_(std::move(wake)),
      reports_(std::move(reports)),
      thread_([this] { run(); }) {}

SiteChannel::~SiteChannel() {
  stopping_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof(one));
  thread_.join();
  ::unlink(path_.c_str());
}

void SiteChannel::set_sampling(bool on) {
  if (sampling_.exchange(on) == on) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof(one));
}

void SiteChannel::run() {
  std::vector<Bridge> bridges;
  bool told = false;               // the notice every bridge has heard
  std::uint64_t accept_at_ms = 0;  // the listener rests until then
  auto drop = [this, &bridges](std::size_t at) {
    reports_->disconnect(bridges[at].key);
    bridges.erase(bridges.begin() + static_cast<std::ptrdiff_t>(at));
  };
  while (!stopping_.load()) {
    auto now = monotonic_ms();
    const bool accepting = now >= accept_at_ms;
    int timeout = accepting ? -1 : ms_until(accept_at_ms, now);
    // poll skips a negative descriptor: a resting listener is not looked at.
    std::vector<pollfd> fds{{wake_.get(), POLLIN, 0},
                            {accepting ? listener_.get() : -1, POLLIN, 0}};
    for (const auto& bridge : bridges) {
      fds.push_back({bridge.fd.get(), POLLIN, 0});
      if (!bridge.partial_since_ms) continue;
      const int left = ms_until(*bridge.partial_since_ms + kPartialFrameMs, now);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    now = monotonic_ms();

    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof(count));
    }
    // By their place in fds: nothing is added or dropped before this.
    for (std::size_t i = fds.size(); i-- > 2;) {
      const std::size_t at = i - 2;
      if (fds[i].revents == 0) {
        // A bridge writes each frame whole; one that stops halfway is not a bridge that works.
        const auto since = bridges[at].partial_since_ms;
        if (since && now - *since >= kPartialFrameMs) drop(at);
        continue;
      }
      char buffer[4096];
      const auto n = ::recv(bridges[at].fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        drop(at);
        continue;
      }
      bridges[at].reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      bool bad = false;
      for (;;) {
        auto item = bridges[at].reader.next_message();
        if (std::holds_alternative<FrameReader::NeedMore>(item)) break;
        const auto* json = std::get_if<nlohmann::json>(&item);
        const auto message =
            json ? parse_extension_message(*json) : Result<ExtensionMessage>::failure("bad frame");
        if (!message) {
          bad = true;
          break;
        }
        if (message.value().kind == ExtensionMessage::Kind::kSite && told)
          reports_->report(bridges[at].key, message.value().report);
      }
      // The bridge checks what it forwards; anything else on the channel is not a bridge.
      if (bad) {
        drop(at);
        continue;
      }
      auto& since = bridges[at].partial_since_ms;
      if (!bridges[at].reader.finish())
        since.reset();
      else if (!since)
        since = now;
    }

    if (accepting && (fds[1].revents & POLLIN)) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client && out_of_descriptors(errno)) accept_at_ms = now + kAcceptRestMs;
      // Another user's program is closed unanswered.
      if (const auto peer = client ? same_user_peer(client.get()) : std::nullopt) {
        // The oldest goes first: a browser that restarted has left its earlier bridge behind.
        if (bridges.size() >= kMaxBridges) drop(0);
        Bridge bridge{std::move(client), reports_->connect(browser_of(*peer)), {}, {}};
        if (told && !send_notice(bridge.fd.get(), true))
          reports_->disconnect(bridge.key);
        else
          bridges.push_back(std::move(bridge));
      }
    }

    const bool on = sampling_.load();
    if (on != told) {
      told = on;
      reports_->clear_reports();
      for (std::size_t i = bridges.size(); i-- > 0;)
        if (!send_notice(bridges[i].fd.get(), on)) drop(i);
    }
  }
}

}  // namespace korvane
