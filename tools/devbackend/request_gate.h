// Where a connection waits for its next request's head, on one thread for all of them, so
// that a client sending its head slowly (or never) holds no worker: a worker gets only a
// connection whose head has arrived whole and within the limits. Each request has a deadline
// from its first byte; a head not whole by then is answered 408, one past the limits 431, and
// a connection that sends nothing for its wait is closed. Needs POSIX sockets and poll.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "request_head.h"

namespace korvane {

// A file descriptor (a socket, a pipe end) that closes when it goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

struct GateLimits {
  HeadLimits head;
  // From a request's first byte to the end of its body: a worker's reads fail after it.
  std::chrono::milliseconds request_deadline{5000};
  // Connections waiting at once; past it the one waiting longest is closed, so a flood of
  // idle connections cannot shut out the next caller.
  std::size_t max_waiting = 1024;
};

// A connection whose head is whole: `received` holds the head and whatever followed it.
struct ArrivedRequest {
  OwnedFd socket;
  std::string received;
  std::chrono::steady_clock::time_point deadline;
};

class RequestGate {
 public:
  using Dispatch = std::function<void(ArrivedRequest)>;

  // `dispatch` runs on the gate's thread and must only hand the request on.
  RequestGate(GateLimits limits, Dispatch dispatch);
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Takes the connection; `received` is what already arrived of its next request (bytes a
  // client sent after its last one). It waits at most `first_byte_wait` for a first byte.
  // Safe from any thread; after stop() the connection is closed at once.
  void admit(OwnedFd socket, std::string received, std::chrono::milliseconds first_byte_wait);
  // Closes every waiting connection and ends the thread. Safe from any thread, more than once.
  void stop();

 private:
  struct Waiting {
    OwnedFd socket;
    std::string received;
    std::chrono::steady_clock::time_point expires;
    bool started = false;  // a byte of the request has arrived
  };

  void run();
  void take_admitted(std::list<Waiting>& waiting);
  // Whether the connection goes on waiting.
  bool read_from(Waiting& connection);
  bool hand_on_if_whole(Waiting& connection);
  void wake();

  GateLimits limits_;
  Dispatch dispatch_;
  OwnedFd wake_read_;
  OwnedFd wake_write_;
  std::mutex mutex_;
  std::vector<Waiting> admitted_;  // guarded by mutex_
  bool stopped_ = false;           // guarded by mutex_
  std::thread thread_;
};

}  // namespace korvane
