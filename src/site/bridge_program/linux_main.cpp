// Needs POSIX poll, Unix domain sockets and a monotonic clock.
//
// korvane-site-bridge: the program a browser starts for the extension (native messaging). It
// reads the extension's frames on standard input, answers on standard output, and passes the
// reports on to the running companion over the local socket. The browser closing standard input
// ends it; a companion that is not there is looked for again every few seconds, quietly.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "core/monotonic_clock.h"
#include "site/bridge_rules.h"
#include "site/framing.h"
#include "site/linux/site_socket.h"
#include "system/linux/xdg_paths.h"

namespace korvane {
namespace {

bool write_all(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

class BridgeProgram {
 public:
  explicit BridgeProgram(std::optional<std::filesystem::path> socket)
      : socket_(std::move(socket)) {}

  int run() {
    for (;;) {
      const auto now = monotonic_ms();
      if (!companion_ && socket_ && now >= next_connect_ms_) connect(now);
      int timeout = -1;
      if (const auto wait = bridge_.wait_ms(now)) timeout = static_cast<int>(*wait);
      if (!companion_ && socket_) {
        const auto until = next_connect_ms_ > now ? next_connect_ms_ - now : 0;
        timeout =
            timeout < 0 ? static_cast<int>(until) : std::min(timeout, static_cast<int>(until));
      }
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {companion_.get(), POLLIN, 0}};
      const nfds_t count = companion_ ? 2 : 1;
      if (::poll(fds, count, timeout) < 0 && errno != EINTR) return 1;
      if (fds[0].revents != 0 && !from_browser()) return 0;
      if (count == 2 && fds[1].revents != 0) from_companion();
      if (!emit(bridge_.tick(monotonic_ms()))) return 0;
    }
  }

 private:
  void connect(std::uint64_t now) {
    next_connect_ms_ = now + BridgeRules::kReconnectMs;
    auto fd = connect_site_socket(*socket_);
    if (fd) {
      companion_ = std::move(fd).value();
      refusal_.clear();
      return;
    }
    // Said once, not at every try: the browser keeps standard error in its log.
    if (fd.error().untrusted && fd.error().text != refusal_)
      std::cerr << "korvane site bridge: " << fd.error().text << "\n";
    refusal_ = fd.error().text;
  }

  // False when the browser's end is gone: the bridge is done.
  bool from_browser() {
    char buffer[8192];
    const auto n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
      if (auto cut = extension_.finish())
        std::cerr << "korvane site bridge: " << frame_error_text(*cut) << "\n";
      return false;
    }
    extension_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    for (;;) {
      auto item = extension_.next();
      if (std::holds_alternative<FrameReader::NeedMore>(item)) return true;
      if (!emit(bridge_.from_extension(item, monotonic_ms()))) return false;
    }
  }

  void from_companion() {
    char buffer[4096];
    const auto n = ::recv(companion_.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      lose_companion();
      return;
    }
    companion_frames_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    for (;;) {
      auto item = companion_frames_.next_message();
      if (std::holds_alternative<FrameReader::NeedMore>(item)) return;
      const auto* json = std::get_if<nlohmann::json>(&item);
      if (!json) {
        lose_companion();
        return;
      }
      emit(bridge_.from_companion(*json));
    }
  }

  void lose_companion() {
    companion_.reset();
    companion_frames_ = FrameReader{};
    next_connect_ms_ = monotonic_ms() + BridgeRules::kReconnectMs;
    emit(bridge_.companion_lost());
  }

  // False when standard output is closed.
  bool emit(const BridgeRules::Output& out) {
    for (const auto& line : out.errors) std::cerr << line << "\n";
    for (const auto& message : out.to_companion) {
      const auto frame = encode_message_frame(message);
      // The socket does not block: a companion that stopped reading is lost, not waited for.
      if (companion_ && frame && !write_all(companion_.get(), *frame)) lose_companion();
    }
    for (const auto& message : out.to_extension) {
      const auto frame = encode_message_frame(message);
      if (frame && !write_all(STDOUT_FILENO, *frame)) return false;
    }
    return true;
  }

  const std::optional<std::filesystem::path> socket_;
  BridgeRules bridge_;
  FrameReader extension_;
  FrameReader companion_frames_;
  UniqueFd companion_;
  std::uint64_t next_connect_ms_ = 0;
  std::string refusal_;  // the latest refusal said on standard error
};

}  // namespace
}  // namespace korvane

int main(int /*argc*/, char** /*argv*/) {
  // A closed pipe is an answer (the browser or the companion went away), not a reason to die.
  ::signal(SIGPIPE, SIG_IGN);
  const auto socket = korvane::site_socket_path(korvane::process_environment());
  if (!socket) std::cerr << "korvane site bridge: no XDG_RUNTIME_DIR, so no companion to reach\n";
  return korvane::BridgeProgram(socket).run();
}
