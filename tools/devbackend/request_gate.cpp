#include "request_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// Refusals sent before the request was parsed: no CORS header, since no Origin was read.
void refuse(int fd, std::string_view status, std::string_view message) {
  const std::string body = std::string(R"({"message":")") + std::string(message) + "\"}";
  const std::string answer =
      "HTTP/1.1 " + std::string(status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  // Best effort and never blocking: a client that does not read loses the answer, not a thread.
  (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_RDWR);
}

int milliseconds_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int OwnedFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

RequestGate::RequestGate(GateLimits limits, Dispatch dispatch)
    : limits_(limits), dispatch_(std::move(dispatch)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot make the request gate's wake-up pipe");
  }
  wake_read_ = OwnedFd(ends[0]);
  wake_write_ = OwnedFd(ends[1]);
  thread_ = std::thread([this] { run(); });
}

RequestGate::~RequestGate() {
  stop();
}

void RequestGate::admit(OwnedFd socket, std::string received,
                        std::chrono::milliseconds first_byte_wait) {
  const auto now = Clock::now();
  Waiting connection{std::move(socket), std::move(received), now + first_byte_wait, false};
  if (!connection.received.empty()) {
    connection.started = true;
    connection.expires = now + limits_.request_deadline;
  }
  {
    const std::lock_guard lock(mutex_);
    if (stopped_) return;  // the socket closes here
    admitted_.push_back(std::move(connection));
  }
  wake();
}

void RequestGate::stop() {
  {
    const std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  admitted_.clear();
}

void RequestGate::wake() {
  const char byte = 0;
  (void)::write(wake_write_.get(), &byte, 1);
}

void RequestGate::take_admitted(std::list<Waiting>& waiting) {
  std::vector<Waiting> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(admitted_);
  }
  for (auto& connection : taken) {
    // A client's next request may have arrived whole with its last one.
    if (hand_on_if_whole(connection)) waiting.push_back(std::move(connection));
  }
  while (waiting.size() > limits_.max_waiting) waiting.pop_front();
}

bool RequestGate::hand_on_if_whole(Waiting& connection) {
  if (connection.received.empty()) return true;
  switch (check_head(connection.received, limits_.head)) {
    case HeadState::kIncomplete:
      return true;
    case HeadState::kTooLarge:
      refuse(connection.socket.get(), "431 Request Header Fields Too Large",
             "Request header fields too large");
      return false;
    case HeadState::kComplete:
      break;
  }
  dispatch_(ArrivedRequest{std::move(connection.socket), std::move(connection.received),
                           connection.expires});
  return false;
}

bool RequestGate::read_from(Waiting& connection) {
  char buffer[16 * 1024];
  const ssize_t got = ::recv(connection.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (got == 0) return false;  // the client closed
  if (!connection.started) {
    connection.started = true;
    connection.expires = Clock::now() + limits_.request_deadline;
  }
  connection.received.append(buffer, static_cast<std::size_t>(got));
  return hand_on_if_whole(connection);
}

void RequestGate::run() {
  std::list<Waiting> waiting;
  std::vector<pollfd> polled;
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (stopped_) return;
    }
    take_admitted(waiting);
    const auto now = Clock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->expires > now) {
        ++it;
        continue;
      }
      if (it->started) refuse(it->socket.get(), "408 Request Timeout", "Request timeout");
      it = waiting.erase(it);
    }
    int timeout = -1;
    polled.assign(1, pollfd{wake_read_.get(), POLLIN, 0});
    for (const auto& connection : waiting) {
      polled.push_back(pollfd{connection.socket.get(), POLLIN, 0});
      const int left = milliseconds_until(connection.expires, now);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
    if (polled[0].revents != 0) {
      char drained[64];
      while (::read(wake_read_.get(), drained, sizeof drained) > 0) {
      }
    }
    auto connection = waiting.begin();
    for (std::size_t i = 1; i < polled.size(); ++i) {
      if (polled[i].revents == 0) {
        ++connection;
        continue;
      }
      connection = read_from(*connection) ? std::next(connection) : waiting.erase(connection);
    }
  }
}

}  // namespace korvane
