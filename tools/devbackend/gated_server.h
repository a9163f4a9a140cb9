// The HTTP library's server with its connection loop replaced: connections wait for their
// requests in a RequestGate rather than in a worker, and a worker reads a request's body only
// until the request's deadline. Routing, parsing and answers stay the library's.
// Needs cpp-httplib (0.11: a connection is handed to the virtual process_and_close_socket).
#pragma once

#include <httplib.h>

#include <chrono>

#include "request_gate.h"

namespace korvane {

struct GatedServerSettings {
  GateLimits limits;
  std::size_t workers = 64;
  // How long a new connection may take to send its first byte, and a kept-alive one to send
  // its next request.
  std::chrono::milliseconds first_byte_wait{3000};
  std::chrono::milliseconds keep_alive_wait{2000};
  // How long one read or write may wait while a request is within its deadline.
  std::chrono::milliseconds read_wait{3000};
  std::chrono::milliseconds write_wait{5000};
};

class GatedServer final : public httplib::Server {
 public:
  explicit GatedServer(GatedServerSettings settings);
  ~GatedServer() override;

  // Stops accepting and closes every waiting connection; requests being answered finish.
  void stop_serving();

 private:
  bool process_and_close_socket(socket_t sock) override;
  void serve(ArrivedRequest request);

  GatedServerSettings settings_;
  httplib::ThreadPool workers_;
  RequestGate gate_;
};

}  // namespace korvane
