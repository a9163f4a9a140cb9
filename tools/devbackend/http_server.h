// The backend's HTTP side: a loopback-only server that turns each request into an ApiRequest
// for the Backend and writes its answer back, with the CORS headers every answer needs. It
// answers only requests addressed to its own loopback name and port, from no page or from the
// companion's own and loopback pages (request_origin.h), and only one Host. Heads beyond
// kMaxHeaderCount or kMaxHeadBytes answer 431, and a request not whole kRequestDeadlineSeconds
// after its first byte is dropped (408 while its head is still arriving).
// Needs cpp-httplib (threads and sockets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "backend.h"

namespace korvane {

class GatedServer;

inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
// Far above any batch the companion sends; a larger body is refused before it is read whole.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;
// A connection holds a worker only while its request's body is read and answered (heads
// arrive in the request gate), so these are many more than loopback use answers at once.
inline constexpr std::size_t kWorkerThreads = 64;
// An idle connection is closed after this long; reconnecting costs a loopback client well under
// a millisecond, and the companion calls every few seconds at most.
inline constexpr int kKeepAliveIdleSeconds = 2;
// A request that stops arriving half way is dropped after this long without a byte...
inline constexpr int kReadTimeoutSeconds = 3;
// ...and, however it trickles in, this long after its first byte. The largest body allowed
// takes milliseconds on loopback.
inline constexpr int kRequestDeadlineSeconds = 5;
// Far more than any client of ours sends (about a dozen headers, under 4 KB with a token).
inline constexpr std::size_t kMaxHeaderCount = 100;
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Connections waiting for a request at once; past it the one waiting longest is closed. Well
// under the usual limit of 1024 open files, so a flood is cut short before accept() fails.
inline constexpr std::size_t kMaxWaitingConnections = 512;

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
  std::unique_ptr<GatedServer> server_;
  int listening_socket_ = -1;  // set by the library's socket callback inside bind()
  int port_ = 0;               // set by bind(), before any request is served
};

}  // namespace korvane
