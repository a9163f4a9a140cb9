#include "http_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "error_replies.h"
#include "gated_server.h"
#include "request_origin.h"

namespace korvane {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

ApiRequest to_api_request(const httplib::Request& request) {
  ApiRequest out;
  out.method = request.method;
  out.path = request.path;
  for (const auto& [name, value] : request.params) out.params.emplace(name, value);
  for (const auto& [name, value] : request.headers) out.headers[lower(name)] = value;
  return out;
}

void write_answer(const ApiResponse& answer, httplib::Response& response) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (!answer.content_type.empty()) {
    response.set_content(answer.body, answer.content_type.c_str());
  } else if (!answer.body.empty()) {
    response.body = answer.body;
  }
}

// An allowed page's origin, echoed back; nothing for other callers, whose pages then cannot read
// the answer. Errors too carry it: without it the page sees a refusal as a lost connection.
void allow_origin(const httplib::Request& request, httplib::Response& response) {
  const std::string origin = request.get_header_value("Origin");
  if (origin.empty() || !origin_is_allowed(origin)) return;
  response.set_header("Access-Control-Allow-Origin", origin);
}

GatedServerSettings gated_settings() {
  GatedServerSettings settings;
  settings.limits.head = HeadLimits{kMaxHeaderCount, kMaxHeadBytes};
  settings.limits.request_deadline = std::chrono::seconds(kRequestDeadlineSeconds);
  settings.limits.max_waiting = kMaxWaitingConnections;
  settings.workers = kWorkerThreads;
  settings.first_byte_wait = std::chrono::seconds(kReadTimeoutSeconds);
  settings.keep_alive_wait = std::chrono::seconds(kKeepAliveIdleSeconds);
  settings.read_wait = std::chrono::seconds(kReadTimeoutSeconds);
  return settings;
}

}  // namespace

HttpServer::HttpServer(Backend& backend, HttpSettings settings)
    : backend_(backend),
      settings_(settings),
      server_(std::make_unique<GatedServer>(gated_settings())) {
  server_->set_default_headers(
      {{"Access-Control-Expose-Headers", std::string(kCorsExposedHeaders)}, {"Vary", "Origin"}});
  server_->set_payload_max_length(settings_.max_body_bytes);
  // The gate closes an idle connection; this is what the Keep-Alive header tells clients, so
  // that they do not send on a connection about to close.
  server_->set_keep_alive_timeout(kKeepAliveIdleSeconds);
  // The library's default shares the port (SO_REUSEPORT), so a second backend would start on a
  // port in use and take half its requests. Reusing the address only allows a quick restart.
  // No Nagle delay: an answer goes out as head and body in two writes, and waiting for the
  // client's delayed acknowledgement cost ~40 ms per answer with a body. Accepted sockets
  // inherit the option from the listening one.
  server_->set_socket_options([this](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    listening_socket_ = sock;
  });
  // One handler for every method and path: the backend does its own routing. (A pre-routing
  // handler would run before the body has been read.)
  const auto answer = [this](const httplib::Request& request, ApiRequest api_request,
                             httplib::Response& response) {
    allow_origin(request, response);
    // Two Host headers name two servers; HTTP/1.1 has such a request refused whole, not
    // answered for whichever one a proxy or this server happens to read.
    if (request.get_header_value_count("Host") > 1) {
      write_answer(json_reply(400, {{"message", "More than one Host header"}}), response);
      return;
    }
    // A page whose name was rebound to 127.0.0.1 sends its own name as Host; a page of another
    // site calling us sends its Origin. Neither is served.
    if (!host_is_this_server(request.get_header_value("Host"), port_)) {
      write_answer(json_reply(421, {{"message", "Not this server's name"}}), response);
      return;
    }
    if (request.has_header("Origin") && !origin_is_allowed(request.get_header_value("Origin"))) {
      write_answer(json_reply(403, {{"message", "Origin not allowed"}}), response);
      return;
    }
    if (settings_.latency_ms > 0 && api_request.path.rfind("/admin/", 0) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(settings_.latency_ms));
    }
    write_answer(backend_.handle(api_request), response);
  };
  const auto without_body = [answer](const httplib::Request& request, httplib::Response& response) {
    answer(request, to_api_request(request), response);
  };
  // The library holds its length limit against a Content-Length only; a chunked body, or one
  // that a Content-Encoding inflates, would be read whole. Counting what arrives, after
  // decoding, holds the limit for every coding. What is past the limit is read and dropped,
  // as the library does for a declared length, so the connection stays in step.
  const auto with_body = [this, answer](const httplib::Request& request,
                                        httplib::Response& response,
                                        const httplib::ContentReader& read_content) {
    std::string body;
    bool too_large = false;
    const bool complete = read_content([&](const char* data, std::size_t length) {
      if (too_large || length > settings_.max_body_bytes - body.size()) {
        too_large = true;
        return true;
      }
      body.append(data, length);
      return true;
    });
    // A failed read has set the status: 413 for a declared length over the limit, else 400.
    if (too_large || (!complete && response.status == 413)) {
      allow_origin(request, response);
      write_answer(plain_error(413, "Payload too large"), response);
      return;
    }
    if (!complete) {
      allow_origin(request, response);
      write_answer(plain_error(400, "Bad request"), response);
      return;
    }
    ApiRequest api_request = to_api_request(request);
    api_request.body = std::move(body);
    answer(request, std::move(api_request), response);
  };
  const std::string any_path = ".*";
  server_->Get(any_path, without_body);
  server_->Options(any_path, without_body);
  server_->Post(any_path, with_body);
  server_->Put(any_path, with_body);
  server_->Patch(any_path, with_body);
  server_->Delete(any_path, with_body);
  // What the library answers itself (a body too large, a request it cannot parse) gets a JSON
  // body like every other refusal.
  server_->set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;
    allow_origin(request, response);
    const std::string message = response.status == 413 ? "Payload too large" : "Bad request";
    write_answer(plain_error(response.status, message), response);
  });
  server_->set_exception_handler(
      [](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
        allow_origin(request, response);
        write_answer(json_reply(500, {{"message", "Internal error"}}), response);
      });
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(int port) {
  const std::string host(kLoopbackHost);
  const bool any_port = port == 0;
  const int bound =
      any_port ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                             " (is another backend running there?)");
  }
  // The library listens with a backlog of 5: a burst of new connections (tests, a page
  // opening several at once) overflowed it, and each connection over it waited for the
  // client's SYN to be sent again, a second later. Listening again only widens the queue.
  if (::listen(listening_socket_, SOMAXCONN) != 0) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(bound) + ": " +
                             std::strerror(errno));
  }
  port_ = bound;
  return bound;
}

void HttpServer::run() {
  server_->listen_after_bind();
}

void HttpServer::stop() {
  server_->stop_serving();
}

}  // namespace korvane
