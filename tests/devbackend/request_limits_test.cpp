// The limits on what a request may send before it is answered: the head's size and header
// count, a deadline per request that slow clients cannot stretch, and one Host only.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "http_server.h"
#include "request_gate.h"
#include "request_head.h"

namespace korvane {
namespace {

std::string headers(std::size_t count, std::size_t value_bytes = 1) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += "X-H" + std::to_string(i) + ": " + std::string(value_bytes, 'a') + "\r\n";
  }
  return out;
}

TEST(RequestHeadTest, HeadsAreTakenWithinTheLimitsAndRefusedPastThem) {
  const HeadLimits limits{3, 200};
  const std::string line = "GET / HTTP/1.1\r\n";
  const struct {
    const char* what;
    std::string received;
    HeadState state;
  } cases[] = {
      {"nothing yet", "", HeadState::kIncomplete},
      {"request line only", line, HeadState::kIncomplete},
      {"three headers and the blank line", line + headers(3) + "\r\n", HeadState::kComplete},
      {"a body after the head is not counted", line + headers(1) + "\r\n" + std::string(1000, 'b'),
       HeadState::kComplete},
      {"a fourth header", line + headers(4), HeadState::kTooLarge},
      // The parser skips lines without CR but reads on: they count.
      {"bare LF lines", line + "a\nb\nc\nd\n", HeadState::kTooLarge},
      {"no line end, over the bytes", std::string(201, 'x'), HeadState::kTooLarge},
      {"a long header ended past the bytes", line + "X: " + std::string(190, 'a') + "\r\n",
       HeadState::kTooLarge},
      {"exactly the bytes", line + "X: " + std::string(200 - line.size() - 7, 'a') + "\r\n\r\n",
       HeadState::kComplete},
  };
  for (const auto& c : cases) EXPECT_EQ(check_head(c.received, limits), c.state) << c.what;
}

// Both ends of a connection: the gate's and the client's.
struct Connection {
  OwnedFd gate_end;
  OwnedFd client;
};

Connection connection() {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  return {OwnedFd(ends[0]), OwnedFd(ends[1])};
}

void send_text(const OwnedFd& fd, const std::string& text) {
  ASSERT_EQ(::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(text.size()));
}

// Everything the gate writes before it closes its end.
std::string read_to_end(const OwnedFd& fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

class RequestGateTest : public ::testing::Test {
 protected:
  RequestGateTest() {
    limits_.head = HeadLimits{3, 256};
    limits_.request_deadline = std::chrono::milliseconds(50);
    limits_.max_waiting = 2;
  }

  // The gate's thread hands requests on; the test waits for them.
  std::vector<ArrivedRequest> wait_for_arrivals(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_changed_.wait(lock, [&] { return arrived_.size() >= count; });
    return std::move(arrived_);
  }

  RequestGate::Dispatch collect() {
    return [this](ArrivedRequest request) {
      const std::lock_guard lock(mutex_);
      arrived_.push_back(std::move(request));
      arrived_changed_.notify_all();
    };
  }

  GateLimits limits_;
  std::mutex mutex_;
  std::condition_variable arrived_changed_;
  std::vector<ArrivedRequest> arrived_;
};

TEST_F(RequestGateTest, AWholeHeadIsHandedOnWithWhatFollowedIt) {
  RequestGate gate(limits_, collect());
  auto [gate_end, client] = connection();
  gate.admit(std::move(gate_end), {}, std::chrono::seconds(10));
  // In pieces, as a client's writes arrive.
  send_text(client, "GET / HTTP/1.1\r\nHost: a\r\n");
  send_text(client, "\r\nGET /next");
  auto arrived = wait_for_arrivals(1);
  ASSERT_EQ(arrived.size(), 1U);
  EXPECT_EQ(arrived[0].received, "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next");
  EXPECT_GE(arrived[0].socket.get(), 0);
}

TEST_F(RequestGateTest, ANextRequestThatArrivedWithTheLastIsHandedOnAtOnce) {
  RequestGate gate(limits_, collect());
  auto [gate_end, client] = connection();
  gate.admit(std::move(gate_end), "GET / HTTP/1.1\r\n\r\n", std::chrono::seconds(10));
  EXPECT_EQ(wait_for_arrivals(1).at(0).received, "GET / HTTP/1.1\r\n\r\n");
}

TEST_F(RequestGateTest, HeadsPastTheLimitsOrTheDeadlineAreAnsweredAndClosed) {
  const struct {
    const char* what;
    std::string sent;
    const char* status;
  } cases[] = {
      {"too many headers", "GET / HTTP/1.1\r\n" + headers(4), "HTTP/1.1 431 "},
      {"too many bytes", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), "HTTP/1.1 431 "},
      // A byte now and then never makes a head whole before its deadline.
      {"a head that stops arriving", "GET / HTTP/1.1\r\nHost: a", "HTTP/1.1 408 "},
  };
  RequestGate gate(limits_, collect());
  for (const auto& c : cases) {
    auto [gate_end, client] = connection();
    gate.admit(std::move(gate_end), {}, std::chrono::seconds(10));
    send_text(client, c.sent);
    EXPECT_EQ(read_to_end(client).rfind(c.status, 0), 0U) << c.what;
  }
}

TEST_F(RequestGateTest, SilentConnectionsAreClosedAfterTheirWaitAndTheOldestGoFirst) {
  RequestGate gate(limits_, collect());
  auto [silent_end, silent] = connection();
  gate.admit(std::move(silent_end), {}, std::chrono::milliseconds(20));
  EXPECT_EQ(read_to_end(silent), "");

  std::vector<OwnedFd> clients;
  for (int i = 0; i < 3; ++i) {
    auto [gate_end, client] = connection();
    gate.admit(std::move(gate_end), {}, std::chrono::seconds(10));
    clients.push_back(std::move(client));
  }
  // Two may wait; the first admitted is closed without an answer.
  EXPECT_EQ(read_to_end(clients[0]), "");
  send_text(clients[2], "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(wait_for_arrivals(1).size(), 1U);
}

TEST_F(RequestGateTest, AfterStopAConnectionIsClosedAtOnce) {
  RequestGate gate(limits_, collect());
  gate.stop();
  auto [gate_end, client] = connection();
  gate.admit(std::move(gate_end), {}, std::chrono::seconds(10));
  EXPECT_EQ(read_to_end(client), "");
}

// The server as the companion reaches it, on a free loopback port.
class HttpLimitsTest : public BackendTest {
 protected:
  HttpLimitsTest() : server_(backend_, HttpSettings{}), port_(server_.bind(0)) {
    runner_ = std::thread([this] { server_.run(); });
    // Served once before any test goes on, so that stop() finds the server running.
    EXPECT_EQ(status_of(request()), 200);
  }
  ~HttpLimitsTest() override {
    server_.stop();
    runner_.join();
  }

  OwnedFd open() const {
    OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  std::string request(const std::string& extra_headers = "", const std::string& host = "") const {
    return "GET /rest/v1/profiles HTTP/1.1\r\nHost: " +
           (host.empty() ? "127.0.0.1:" + std::to_string(port_) : host) +
           "\r\napikey: " + std::string(kDefaultPublishableKey) + "\r\n" + extra_headers +
           "Connection: close\r\n\r\n";
  }

  // Sends on its own thread, since the server may answer before all is sent.
  int status_of(const std::string& sent) const {
    const OwnedFd fd = open();
    std::thread sender([&] { (void)::send(fd.get(), sent.data(), sent.size(), MSG_NOSIGNAL); });
    const std::string answer = read_to_end(fd);
    ::shutdown(fd.get(), SHUT_RDWR);
    sender.join();
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::stoi(answer.substr(9, 3));
  }

  HttpServer server_;
  int port_;
  std::thread runner_;
};

TEST_F(HttpLimitsTest, HeadersAreCappedInCountAndSizeAndHostIsOneOnly) {
  const std::string port = std::to_string(port_);
  const struct {
    const char* what;
    std::string sent;
    int status;
  } cases[] = {
      {"a few headers", request(headers(10)), 200},
      {"at the count", request(headers(kMaxHeaderCount - 4)), 200},
      {"past the count", request(headers(kMaxHeaderCount + 1)), 431},
      {"thousands of large headers", request(headers(4000, 8000)), 431},
      {"two Host headers, ours first", request("Host: evil.example\r\n"), 400},
      {"two Host headers, ours second", request("Host: 127.0.0.1:" + port + "\r\n", "evil.example"),
       400},
      {"the same Host twice", request("Host: 127.0.0.1:" + port + "\r\n"), 400},
  };
  for (const auto& c : cases) EXPECT_EQ(status_of(c.sent), c.status) << c.what;
}

TEST_F(HttpLimitsTest, SlowClientsBeyondTheWorkersDoNotHoldAnOrdinaryRequest) {
  // More clients than workers, each with half a head sent and the rest never coming.
  std::vector<OwnedFd> slow;
  for (std::size_t i = 0; i < kWorkerThreads + 16; ++i) {
    slow.push_back(open());
    const std::string part = "GET /rest/v1/profiles HTTP/1.1\r\nHost: 127.0.0.1";
    ASSERT_GT(::send(slow.back().get(), part.data(), part.size(), MSG_NOSIGNAL), 0);
  }
  EXPECT_EQ(status_of(request()), 200);
  // Two requests sent at once on a kept-alive connection: both answered.
  const OwnedFd kept = open();
  std::string first = request();
  first.replace(first.find("Connection: close\r\n"), 19, "");
  send_text(kept, first);
  send_text(kept, request());
  const std::string answers = read_to_end(kept);
  EXPECT_EQ(answers.rfind("HTTP/1.1 200 ", 0), 0U) << answers;
  EXPECT_NE(answers.find("HTTP/1.1 200 ", 1), std::string::npos) << answers;
  // Clients keep a connection no longer than they are told: past that the server closes it.
  EXPECT_NE(answers.find("Keep-Alive: timeout=" + std::to_string(kKeepAliveIdleSeconds)),
            std::string::npos)
      << answers;
}

}  // namespace
}  // namespace korvane
