#include "gated_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// Hands each accepted connection straight to the gate, on the accepting thread: admitting it
// only queues it, so nothing there waits on a client.
class AdmitAtOnce final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// A request's connection as the library reads it: first the bytes the gate already read, then
// the socket, each wait cut short at the request's deadline.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::string received, Clock::time_point deadline,
                 const GatedServerSettings& settings)
      : fd_(fd), received_(std::move(received)), deadline_(deadline), settings_(settings) {}

  bool is_readable() const override {
    return unread() > 0 || wait_for(POLLIN, settings_.read_wait);
  }
  bool is_writable() const override { return wait_for(POLLOUT, settings_.write_wait); }

  ssize_t read(char* ptr, size_t size) override {
    if (unread() > 0) {
      const std::size_t count = std::min(size, unread());
      std::copy_n(received_.data() + offset_, count, ptr);
      offset_ += count;
      return static_cast<ssize_t>(count);
    }
    if (!wait_for(POLLIN, settings_.read_wait)) return -1;
    return ::recv(fd_, ptr, size, 0);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      address_of(address, ip, port);
    }
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      address_of(address, ip, port);
    }
  }

  socket_t socket() const override { return fd_; }

  bool past_deadline() const { return past_deadline_; }
  // What the client sent past this request: the start of its next one.
  std::string take_unread() { return received_.substr(offset_); }

 private:
  std::size_t unread() const { return received_.size() - offset_; }

  // Reads past the deadline fail; writes get their own wait, so the answer still goes out.
  bool wait_for(short events, std::chrono::milliseconds longest) const {
    auto wait = longest;
    if (events == POLLIN) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) {
        past_deadline_ = true;
        return false;
      }
      wait = std::min(wait, left);
    }
    pollfd polled{fd_, events, 0};
    const int ready = ::poll(&polled, 1, static_cast<int>(wait.count()));
    if (ready == 0 && events == POLLIN && Clock::now() >= deadline_) past_deadline_ = true;
    return ready > 0;
  }

  int fd_;
  std::string received_;
  std::size_t offset_ = 0;
  Clock::time_point deadline_;
  const GatedServerSettings& settings_;
  mutable bool past_deadline_ = false;
};

}  // namespace

GatedServer::GatedServer(GatedServerSettings settings)
    : settings_(settings),
      workers_(settings.workers),
      gate_(settings.limits, [this](ArrivedRequest request) {
        // The request is moved into a copyable job, as the pool takes std::function.
        auto job = std::make_shared<ArrivedRequest>(std::move(request));
        workers_.enqueue([this, job] { serve(std::move(*job)); });
      }) {
  new_task_queue = [] { return new AdmitAtOnce; };
}

GatedServer::~GatedServer() {
  stop_serving();
  workers_.shutdown();
}

void GatedServer::stop_serving() {
  stop();
  gate_.stop();
}

bool GatedServer::process_and_close_socket(socket_t sock) {
  gate_.admit(OwnedFd(sock), {}, settings_.first_byte_wait);
  return true;
}

void GatedServer::serve(ArrivedRequest request) {
  DeadlineStream stream(request.socket.get(), std::move(request.received), request.deadline,
                        settings_);
  bool client_closes = false;
  const bool answered = process_request(stream, false, client_closes, [](httplib::Request&) {});
  // A request cut off at its deadline leaves the rest of its body on the line: never read as
  // the next request.
  if (!answered || client_closes || stream.past_deadline() || !is_running()) {
    ::shutdown(request.socket.get(), SHUT_RDWR);
    return;
  }
  gate_.admit(std::move(request.socket), stream.take_unread(), settings_.keep_alive_wait);
}

}  // namespace korvane
