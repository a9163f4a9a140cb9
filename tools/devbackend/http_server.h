// The backend's HTTP side: a loopback-only server that turns each request into an ApiRequest
// for the Backend and writes its answer back, with the CORS headers every answer needs. It
// answers only requests addressed to its own loopback name and port, from no page or from the
// companion's own and loopback pages (request_origin.h).
// Needs cpp-httplib (threads and sockets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "backend.h"

namespace httplib {
class Server;
}

namespace korvane {

inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
// Far above any batch the companion sends; a larger body is refused before it is read whole.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;
// Each open connection holds a worker while it waits for its next request, so the workers are
// many more than loopback use opens at once: a web view's six connections, the phone
// simulator, tests with dozens of clients in parallel. Threads that wait cost no CPU.
inline constexpr std::size_t kWorkerThreads = 64;
// An idle connection gives its worker back after this long; reconnecting costs a loopback
// client well under a millisecond, and the companion calls every few seconds at most.
inline constexpr int kKeepAliveIdleSeconds = 2;
// A request that stops arriving half way gives its worker back after this long.
inline constexpr int kReadTimeoutSeconds = 3;

struct HttpSettings {
  std::int64_t latency_ms = 0;  // added to every answer except the phone simulator's
  std::size_t max_body_bytes = kMaxBodyBytes;
};

class HttpServer {
 public:
  HttpServer(Backend& backend, HttpSettings settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port) and gives the port bound. Throws when it cannot.
  int bind(int port);
  // Serves until stop(); call after bind().
  void run();
  // Safe from any thread.
  void stop();

 private:
  Backend& backend_;
  HttpSettings settings_;
  std::unique_ptr<httplib::Server> server_;
  int listening_socket_ = -1;  // set by the library's socket callback inside bind()
  int port_ = 0;               // set by bind(), before any request is served
};

}  // namespace korvane
