#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/sampling.h"
#include "site/companion_end.h"
#include "site/framing.h"
#include "site/latest_reports.h"
#include "site/linux/bridge_registration.h"
#include "site/linux/program_file.h"
#include "site/linux/site_socket.h"
#include "site/linux/socket_channel.h"
#include "site/messages.h"
#include "support/temp_folder.h"
#include "system/linux/process_tree.h"

extern char** environ;

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SiteBridgeRegistration, OnlyForBrowsersThatAreThere) {
  TempFolder home{"korvane-site"};
  const auto config = home.path() / ".config";
  fs::create_directories(config / "chromium");
  fs::create_directories(config / "BraveSoftware" / "Brave-Browser");
  fs::create_directories(home.path() / ".mozilla");
  const fs::path bridge = "/usr/lib/korvane/korvane-site-bridge";

  const auto done = register_site_bridge(user_manifest_folders(home.path(), config), bridge);
  EXPECT_TRUE(done.errors.empty());
  const auto name = bridge_manifest_file_name();
  EXPECT_EQ(done.written,
            (std::vector<fs::path>{
                config / "chromium" / "NativeMessagingHosts" / name,
                config / "BraveSoftware" / "Brave-Browser" / "NativeMessagingHosts" / name,
                home.path() / ".mozilla" / "native-messaging-hosts" / name,
            }));
  EXPECT_FALSE(fs::exists(config / "google-chrome"));

  const auto chromium = Json::parse(read_file(done.written[0]));
  EXPECT_EQ(chromium["name"], "app.korvane.site_bridge");
  EXPECT_EQ(chromium["path"], bridge.string());
  EXPECT_EQ(chromium["type"], "stdio");
  ASSERT_EQ(chromium["allowed_origins"].size(), 1u);
  const std::string origin = chromium["allowed_origins"][0];
  EXPECT_TRUE(origin.starts_with("chrome-extension://") && origin.ends_with("/")) << origin;
  EXPECT_EQ(origin.size(), std::string("chrome-extension:///").size() + 32);
  EXPECT_FALSE(chromium.contains("allowed_extensions"));

  const auto firefox = Json::parse(read_file(done.written[2]));
  EXPECT_EQ(firefox["allowed_extensions"], Json::array({"korvane-site@korvane.app"}));
  EXPECT_FALSE(firefox.contains("allowed_origins"));

  // The same bridge again leaves the files alone; a moved bridge rewrites them.
  const auto before = fs::last_write_time(done.written[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  register_site_bridge(user_manifest_folders(home.path(), config), bridge);
  EXPECT_EQ(fs::last_write_time(done.written[0]), before);
  register_site_bridge(user_manifest_folders(home.path(), config), "/opt/k/korvane-site-bridge");
  EXPECT_EQ(Json::parse(read_file(done.written[0]))["path"], "/opt/k/korvane-site-bridge");
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();
}

TEST(SiteBridgeRegistration, SandboxedBrowsersAreNamed) {
  TempFolder home{"korvane-site"};
  EXPECT_TRUE(sandboxed_browsers(home.path()).empty());
  fs::create_directories(home.path() / ".var" / "app" / "org.mozilla.firefox");
  fs::create_directories(home.path() / "snap" / "chromium");
  fs::create_directories(home.path() / ".var" / "app" / "org.gnome.Calculator");
  EXPECT_EQ(
      sandboxed_browsers(home.path()),
      (std::vector<SandboxedBrowser>{{"flatpak", "org.mozilla.firefox"}, {"snap", "chromium"}}));
}

// A running korvane-site-bridge, with pipes for the browser's side of it.
class BridgeProcess {
 public:
  explicit BridgeProcess(const fs::path& runtime_dir) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime_dir.string()};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = KORVANE_SITE_BRIDGE;
    std::string origin = "chrome-extension://abc/";
    char* argv[] = {program.data(), origin.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~BridgeProcess() {
    close_stdin();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
    ::close(stderr_);
  }

  pid_t pid() const { return pid_; }

  void send_raw(const std::string& bytes) {
    ASSERT_EQ(::write(stdin_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void send(const Json& message) { send_raw(*encode_message_frame(message)); }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The next message on its standard output, within the time given.
  std::optional<Json> receive(int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto item = reader_.next();
      if (auto* body = std::get_if<std::string>(&item)) return Json::parse(*body);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::nullopt;
      pollfd fd{stdout_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char buffer[4096];
      const auto n = ::read(stdout_, buffer, sizeof(buffer));
      if (n <= 0) return std::nullopt;
      reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }

  // Waits for the exit; the exit code, or nullopt when it is still running after the time.
  std::optional<int> wait_exit(int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  std::string standard_error() {
    std::string text;
    char buffer[4096];
    ::fcntl(stderr_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(stderr_, buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  FrameReader reader_;
};

std::uint64_t steady_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The test process plays the browser: the bridge is its child.
BrowserInFront this_process() {
  const auto exe = fs::read_symlink("/proc/self/exe").string();
  return {app_id_from_path(exe, '/'), ::getpid()};
}

template <typename Predicate>
bool eventually(Predicate predicate, int timeout_ms = 5000) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

class SiteChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = runtime_.path() / "korvane" / "site-bridge.sock";
    reports_ = std::make_shared<LatestReports>(
        steady_ms, BrowserMatch{.same_tree =
                                    [](std::int64_t b, std::int64_t w) {
                                      return same_process_tree(static_cast<pid_t>(b),
                                                               static_cast<pid_t>(w));
                                    },
                                .program_file = nullptr});
    auto channel = SocketChannel::open(socket_, reports_);
    ASSERT_TRUE(channel) << channel.error();
    channel_ = std::move(channel).value();
  }

  TempFolder runtime_{"korvane-site"};
  fs::path socket_;
  std::shared_ptr<LatestReports> reports_;
  std::unique_ptr<SocketChannel> channel_;
};

TEST_F(SiteChannelTest, OwnerOnlyFolderAndSocketAndOneCompanionPerUser) {
  struct stat info {};
  ASSERT_EQ(::stat(socket_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(socket_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(SocketChannel::open(socket_, reports_));

  // A socket left behind by a companion that is gone is taken over.
  channel_.reset();
  {
    auto listener = listen_site_socket(socket_);
    ASSERT_TRUE(listener);
    listener.value().reset();  // closed without removing the file
  }
  EXPECT_TRUE(fs::exists(socket_));
  EXPECT_TRUE(SocketChannel::open(socket_, reports_));
}

TEST_F(SiteChannelTest, ReportsReachTheSampleWhileSampling) {
  BridgeProcess bridge(runtime_.path());
  const Json youtube = site_report_to_json({true, "www.youtube.com", "watch"});
  // Not sampling: the extension hears nothing and its report counts for nothing.
  bridge.send(youtube);
  EXPECT_EQ(bridge.receive(300), std::nullopt);
  EXPECT_EQ(reports_->site_for(this_process()), std::nullopt);

  channel_->set_sampling(true);
  EXPECT_EQ(bridge.receive(), sampling_notice(true));
  bridge.send(youtube);
  EXPECT_TRUE(eventually([&] { return reports_->site_for(this_process()).has_value(); }));
  EXPECT_EQ(reports_->site_for(this_process()), (Site{"www.youtube.com", "watch"}));
  // Another program in front (here: the same app id under another pid) gets nothing.
  EXPECT_EQ(reports_->site_for({this_process().app_id, 1}), std::nullopt);

  bridge.send(site_report_to_json({true, std::nullopt, std::nullopt}));
  EXPECT_TRUE(eventually([&] { return !reports_->site_for(this_process()).has_value(); }));

  bridge.send(site_report_to_json({true, "www.instagram.com", "reels"}));
  EXPECT_TRUE(eventually([&] { return reports_->site_for(this_process()).has_value(); }));
  channel_->set_sampling(false);
  EXPECT_EQ(bridge.receive(), sampling_notice(false));
  EXPECT_EQ(reports_->site_for(this_process()), std::nullopt);

  // The browser closes its end: the bridge ends, and so does what it reported.
  channel_->set_sampling(true);
  EXPECT_EQ(bridge.receive(), sampling_notice(true));
  bridge.send(youtube);
  EXPECT_TRUE(eventually([&] { return reports_->site_for(this_process()).has_value(); }));
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return !reports_->site_for(this_process()).has_value(); }));
}

TEST_F(SiteChannelTest, BadFramesAreRefusedAndTheBridgeGoesOn) {
  BridgeProcess bridge(runtime_.path());
  channel_->set_sampling(true);
  EXPECT_EQ(bridge.receive(), sampling_notice(true));

  std::string too_long(4, '\0');
  const std::uint32_t length = kMaxFrameBytes + 1;
  std::memcpy(too_long.data(), &length, 4);
  too_long += std::string(length, ' ');
  bridge.send_raw(too_long);
  EXPECT_EQ(bridge.receive(), error_message("message longer than 64 KiB"));
  bridge.send_raw(*encode_frame(std::string_view("{not json")));
  EXPECT_EQ(bridge.receive(), error_message("message is not JSON"));
  bridge.send(Json{{"type", "site"}, {"focused", true}, {"host", "a.b/c"}, {"section", ""}});
  EXPECT_EQ(bridge.receive(), error_message("host is not a host name"));
  EXPECT_EQ(reports_->site_for(this_process()), std::nullopt);

  bridge.send(site_report_to_json({true, "docs.google.com", "document"}));
  EXPECT_TRUE(eventually([&] { return reports_->site_for(this_process()).has_value(); }));

  // Cut short by the browser: a clear word on standard error and a clean exit.
  bridge.send_raw(std::string("\x10\x00\x00\x00{\"ty", 8));
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(), 0);
  const auto errors = bridge.standard_error();
  EXPECT_NE(errors.find("message longer than 64 KiB"), std::string::npos) << errors;
  EXPECT_NE(errors.find("message cut short"), std::string::npos) << errors;
}

TEST_F(SiteChannelTest, ACompanionThatGoesAwayMeansNotSampling) {
  BridgeProcess bridge(runtime_.path());
  channel_->set_sampling(true);
  EXPECT_EQ(bridge.receive(), sampling_notice(true));
  channel_.reset();
  EXPECT_EQ(bridge.receive(), sampling_notice(false));
  // It keeps running for the browser, and stays quiet.
  EXPECT_EQ(bridge.wait_exit(300), std::nullopt);
  bridge.send(site_report_to_json({true, "www.youtube.com", "watch"}));
  EXPECT_EQ(bridge.receive(300), std::nullopt);
  EXPECT_EQ(bridge.standard_error(), "");
}

// A program on the channel that is not the bridge: the test's own end of a connection.
UniqueFd raw_client(const fs::path& socket, bool blocking = true) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return UniqueFd();
  return fd;
}

// What a raw client hears next: a notice, the end of the connection, or nothing in the time.
enum class Heard { kOn, kOff, kClosed, kNothing };

void PrintTo(Heard heard, std::ostream* out) {
  constexpr const char* kNames[] = {"the notice on", "the notice off", "the end", "nothing"};
  *out << kNames[static_cast<int>(heard)];
}

Heard hear(int fd, int timeout_ms = 5000) {
  FrameReader reader;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto message = reader.next_message(); auto* json = std::get_if<Json>(&message))
      return parse_sampling_notice(*json).value_or(false) ? Heard::kOn : Heard::kOff;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    pollfd wait{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) return Heard::kNothing;
    char buffer[256];
    const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return Heard::kClosed;
    reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

// Reads past any notices to the end of the connection.
bool closed_eventually(int fd) {
  for (;;) {
    const auto heard = hear(fd);
    if (heard == Heard::kClosed) return true;
    if (heard == Heard::kNothing) return false;
  }
}

double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L +
                  usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  return static_cast<double>(us) / 1000.0;
}

TEST_F(SiteChannelTest, OutOfDescriptorsTheListenerRestsAndBridgesStillHearTheNotices) {
  auto early = raw_client(socket_);
  ASSERT_TRUE(early);
  channel_->set_sampling(true);
  ASSERT_EQ(hear(early.get()), Heard::kOn);

  // Every descriptor in use but one, which the late client takes: its connection waits in the
  // backlog and the channel's accept fails with EMFILE.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit low{256, limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<UniqueFd> fillers;
  for (UniqueFd fd; (fd = UniqueFd(::dup(0)));) fillers.push_back(std::move(fd));
  fillers.pop_back();
  auto late = raw_client(socket_);
  const bool late_connected = static_cast<bool>(late);

  const double cpu_before = process_cpu_ms();
  channel_->set_sampling(false);
  const auto early_heard = hear(early.get());
  const auto late_heard = hear(late.get(), 500);
  const double cpu_spent = process_cpu_ms() - cpu_before;
  fillers.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  ASSERT_TRUE(late_connected);
  EXPECT_EQ(early_heard, Heard::kOff);
  EXPECT_EQ(late_heard, Heard::kNothing);
  // A waiting thread costs next to nothing; a thread that retries accept at once burns a core.
  EXPECT_LT(cpu_spent, 300.0) << "ms of CPU while out of descriptors";

  // Descriptors free again: the waiting bridge is taken within the rest.
  channel_->set_sampling(true);
  EXPECT_EQ(hear(early.get()), Heard::kOn);
  EXPECT_EQ(hear(late.get()), Heard::kOn);
}

TEST_F(SiteChannelTest, PastTheCapTheOldestBridgesGoFirst) {
  constexpr std::size_t kExtra = 3;
  std::vector<UniqueFd> clients;
  for (std::size_t i = 0; i < SocketChannel::kMaxBridges + kExtra; ++i) {
    clients.push_back(raw_client(socket_));
    ASSERT_TRUE(clients.back()) << i;
  }
  channel_->set_sampling(true);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < kExtra)
      EXPECT_TRUE(closed_eventually(clients[i].get()));
    else
      EXPECT_EQ(hear(clients[i].get()), Heard::kOn);
  }
  channel_->set_sampling(false);
  for (std::size_t i = kExtra; i < clients.size(); ++i)
    EXPECT_EQ(hear(clients[i].get()), Heard::kOff) << i;
}

TEST_F(SiteChannelTest, AFrameLeftHalfSentIsDroppedWithItsBridge) {
  auto idle = raw_client(socket_);
  auto halfway = raw_client(socket_);
  ASSERT_TRUE(idle && halfway);
  channel_->set_sampling(true);
  ASSERT_EQ(hear(halfway.get()), Heard::kOn);
  std::string begun(4, '\0');
  const std::uint32_t length = 100;
  std::memcpy(begun.data(), &length, 4);
  begun += R"({"type":"si)";
  ASSERT_EQ(::send(halfway.get(), begun.data(), begun.size(), 0),
            static_cast<ssize_t>(begun.size()));
  EXPECT_EQ(hear(halfway.get(), static_cast<int>(CompanionEnd::kPartialFrameMs) + 3000),
            Heard::kClosed);
  // A bridge with nothing to say is not one that stalls.
  EXPECT_EQ(hear(idle.get()), Heard::kOn);
  channel_->set_sampling(false);
  EXPECT_EQ(hear(idle.get()), Heard::kOff);
}

// A listener whose backlog is full and who never accepts.
TEST(SiteSocket, AListenerThatNeverAcceptsHoldsNobodyUp) {
  TempFolder runtime{"korvane-site"};
  const auto socket = runtime.path() / "korvane" / "site-bridge.sock";
  ASSERT_TRUE(fs::create_directory(socket.parent_path()));
  fs::permissions(socket.parent_path(), fs::perms::owner_all);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
            0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  std::vector<UniqueFd> waiting;
  for (UniqueFd fd; (fd = raw_client(socket, false));) waiting.push_back(std::move(fd));
  ASSERT_FALSE(waiting.empty());

  const auto connected = connect_site_socket(socket);
  ASSERT_FALSE(connected);
  EXPECT_FALSE(connected.error().untrusted) << connected.error().text;
  // A companion starting now leaves the busy one its socket.
  const auto second = listen_site_socket(socket);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("another companion listens"), std::string::npos);
  EXPECT_TRUE(fs::exists(socket));

  BridgeProcess bridge(runtime.path());
  bridge.send(site_report_to_json({true, "www.youtube.com", "watch"}));
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(), 0);
}

TEST(SiteSocket, ReportsGoOnlyToAListenerOfThisUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user (nobody)";
  const uid_t other = 65534;
  const struct {
    const char* what;
    bool folder_theirs;  // else the folder is ours and the listening socket theirs
  } cases[] = {{"the other user made the folder in a shared runtime folder", true},
               {"the other user's socket in our folder", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder runtime{"korvane-site"};
    fs::permissions(runtime.path(), fs::perms::all | fs::perms::sticky_bit);
    const auto folder = runtime.path() / "korvane";
    const auto socket = folder / "site-bridge.sock";
    const auto bound = c.folder_theirs ? socket : runtime.path() / "theirs.sock";
    if (!c.folder_theirs) {
      ASSERT_TRUE(fs::create_directory(folder));
    }

    // The other user's listener: accepts, says "sampling", and tells how many bytes it heard.
    int ready[2], heard[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(heard, O_CLOEXEC), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, bound.c_str(), sizeof(address.sun_path) - 1);
    const auto notice = *encode_message_frame(sampling_notice(true));
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(1);
      if (c.folder_theirs && ::mkdir(folder.c_str(), 0700) != 0) ::_exit(2);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
          ::chmod(address.sun_path, 0666) != 0 || ::listen(fd, 4) != 0)
        ::_exit(3);
      [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
      // Every connection in the next 3 s: the test's own check, then the bridge's.
      std::uint32_t total = 0;
      pollfd wait{fd, POLLIN, 0};
      for (int round = 0; round < 2 && ::poll(&wait, 1, 3000) > 0; ++round) {
        const int peer = ::accept(fd, nullptr, nullptr);
        [[maybe_unused]] auto sent = ::send(peer, notice.data(), notice.size(), MSG_NOSIGNAL);
        char buffer[4096];
        pollfd in{peer, POLLIN, 0};
        for (ssize_t n; ::poll(&in, 1, 1500) > 0 && (n = ::read(peer, buffer, sizeof(buffer))) > 0;)
          total += static_cast<std::uint32_t>(n);
        ::close(peer);
      }
      w = ::write(heard[1], &total, sizeof(total));
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(heard[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's listener did not start";
    if (!c.folder_theirs) fs::rename(bound, socket);

    const auto connected = connect_site_socket(socket);
    EXPECT_FALSE(connected);
    if (!connected) {
      EXPECT_TRUE(connected.error().untrusted) << connected.error().text;
    }
    {
      BridgeProcess bridge(runtime.path());
      bridge.send(site_report_to_json({true, "mail.example", "inbox"}));
      std::uint32_t total = 0;
      EXPECT_EQ(::read(heard[0], &total, sizeof(total)), static_cast<ssize_t>(sizeof(total)));
      EXPECT_EQ(total, 0u) << "bytes the other user's listener heard";
      bridge.close_stdin();
      EXPECT_EQ(bridge.wait_exit(), 0);
      EXPECT_NE(
          bridge.standard_error().find(c.folder_theirs ? "not a private folder" : "another user's"),
          std::string::npos);
    }
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(heard[0]);
  }
}

// The wlroots route names the window's program by its desktop entry and tells no pid. Here the
// test process is the browser that started the bridge.
TEST(SiteJoinWithoutPid, OnlyTheReportingBrowsersOwnFileJoins) {
  TempFolder runtime{"korvane-site"};
  const auto socket = runtime.path() / "korvane" / "site-bridge.sock";
  const auto env = process_environment();
  auto reports = std::make_shared<LatestReports>(
      steady_ms, BrowserMatch{.same_tree = nullptr, .program_file = [env](const std::string& p) {
                                return program_file(p, env);
                              }});
  auto channel = SocketChannel::open(socket, reports);
  ASSERT_TRUE(channel) << channel.error();
  BridgeProcess bridge(runtime.path());
  channel.value()->set_sampling(true);
  ASSERT_EQ(bridge.receive(), sampling_notice(true));
  bridge.send(site_report_to_json({true, "docs.work.example", "doc"}));
  const auto self = fs::read_symlink("/proc/self/exe");
  const auto app_id = app_id_from_path(self.string(), '/');
  ASSERT_TRUE(eventually([&] {
    return reports->site_for({app_id, std::nullopt, self.string()}).has_value();
  }));

  TempFolder elsewhere{"korvane-site"};
  // Another file of the same name: the browser the window's entry names is not the one that
  // reported (or, the other way round, the reporter is a copy under the browser's name).
  const auto copy = elsewhere.path() / self.filename();
  fs::copy_file(self, copy);
  fs::create_symlink(self, elsewhere.path() / "link");
  const struct {
    const char* what;
    std::string program;
    bool joins;
  } cases[] = {
      {"the very file", self.string(), true},
      {"a link to it", (elsewhere.path() / "link").string(), true},
      {"a copy of it under the same name", copy.string(), false},
      {"a name found on no folder of PATH", app_id, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto site = reports->site_for({app_id, std::nullopt, c.program});
    EXPECT_EQ(site.has_value(), c.joins);
  }
}

TEST(SiteProgramFile, TheFileADesktopEntrysProgramRuns) {
  TempFolder folder{"korvane-site"};
  const auto bin = folder.path() / "bin";
  fs::create_directory(bin);
  const auto make = [&](const char* name, fs::perms perms) {
    std::ofstream(bin / name) << "#!/bin/sh\n";
    fs::permissions(bin / name, perms);
  };
  make("browser", fs::perms::owner_all);
  make("copy", fs::perms::owner_all);  // the same bytes, another file
  make("plain", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(bin / "browser", bin / "link");
  const std::string path_list = "relative/bin:" + bin.string();
  const EnvironmentLookup env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "PATH") return path_list;
    return std::nullopt;
  };
  const auto browser = program_file((bin / "browser").string(), env);
  ASSERT_TRUE(browser);
  const struct {
    std::string program;
    bool same;  // as the browser's file; false also for no file at all
    bool found;
  } cases[] = {
      {(bin / "link").string(), true, true},
      {"browser", true, true},
      {"link", true, true},
      {"copy", false, true},
      {"plain", false, false},
      {"bin/browser", false, false},
      {"missing", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto file = program_file(c.program, env);
    EXPECT_EQ(file.has_value(), c.found);
    EXPECT_EQ(file == browser, c.same);
  }
  // The reporting browser's side: the running file of a process.
  EXPECT_EQ(process_program_file(::getpid()),
            program_file(fs::read_symlink("/proc/self/exe").string(), env));
  EXPECT_EQ(process_program_file(0), std::nullopt);
}

}  // namespace
}  // namespace korvane
