#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/native_messaging.h"
#include "core/sampling.h"
#include "core/site_report.h"
#include "core/site_reports.h"
#include "platform/linux/native_host_registration.h"
#include "platform/linux/process_tree.h"
#include "platform/linux/site_channel.h"
#include "platform/linux/site_socket.h"

extern char** environ;

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "korvane-site-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SiteBridgeRegistration, OnlyForBrowsersThatAreThere) {
  TempFolder home;
  const auto config = home.path() / ".config";
  fs::create_directories(config / "chromium");
  fs::create_directories(config / "BraveSoftware" / "Brave-Browser");
  fs::create_directories(home.path() / ".mozilla");
  const fs::path bridge = "/usr/lib/korvane/korvane-site-bridge";

  const auto done = register_site_bridge(user_manifest_folders(home.path(), config), bridge);
  EXPECT_TRUE(done.errors.empty());
  const auto name = native_host_manifest_file_name();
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
  TempFolder home;
  EXPECT_TRUE(sandboxed_browsers(home.path()).empty());
  fs::create_directories(home.path() / ".var" / "app" / "org.mozilla.firefox");
  fs::create_directories(home.path() / "snap" / "chromium");
  fs::create_directories(home.path() / ".var" / "app" / "org.gnome.Calculator");
  EXPECT_EQ(
      sandboxed_browsers(home.path()),
      (std::vector<SandboxedBrowser>{{"flatpak", "org.mozilla.firefox"}, {"snap", "chromium"}}));
}

TEST(ProcessTree, ParentsFromStatAndRelatedProcesses) {
  TempFolder proc;
  auto stat = [&](int pid, const std::string& name, int parent) {
    fs::create_directories(proc.path() / std::to_string(pid));
    std::ofstream(proc.path() / std::to_string(pid) / "stat")
        << pid << " (" << name << ") S " << parent << " 1 1 0 -1\n";
  };
  stat(1, "init", 0);
  stat(100, "chromium", 1);
  stat(101, "chromium) S 1 (x", 100);  // a name that looks like more fields
  stat(102, "korvane-site-bri", 100);
  stat(200, "firefox-esr", 1);
  EXPECT_EQ(parent_pid(101, proc.path()), 100);
  EXPECT_EQ(parent_pid(999, proc.path()), std::nullopt);
  const struct {
    pid_t browser, window;
    bool same;
  } cases[] = {{100, 100, true},  {100, 101, true},  {101, 100, true}, {101, 102, false},
               {100, 200, false}, {200, 999, false}, {0, 100, false},  {100, 1, false}};
  for (const auto& c : cases)
    EXPECT_EQ(same_process_tree(c.browser, c.window, proc.path()), c.same)
        << c.browser << " " << c.window;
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
    reports_ = std::make_shared<SiteReports>(steady_ms, [](std::int64_t b, std::int64_t w) {
      return same_process_tree(static_cast<pid_t>(b), static_cast<pid_t>(w));
    });
    auto channel = SiteChannel::open(socket_, reports_);
    ASSERT_TRUE(channel) << channel.error();
    channel_ = std::move(channel).value();
  }

  TempFolder runtime_;
  fs::path socket_;
  std::shared_ptr<SiteReports> reports_;
  std::unique_ptr<SiteChannel> channel_;
};

TEST_F(SiteChannelTest, OwnerOnlyFolderAndSocketAndOneCompanionPerUser) {
  struct stat info {};
  ASSERT_EQ(::stat(socket_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(socket_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(SiteChannel::open(socket_, reports_));

  // A socket left behind by a companion that is gone is taken over.
  channel_.reset();
  {
    auto listener = listen_site_socket(socket_);
    ASSERT_TRUE(listener);
    listener.value().reset();  // closed without removing the file
  }
  EXPECT_TRUE(fs::exists(socket_));
  EXPECT_TRUE(SiteChannel::open(socket_, reports_));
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

}  // namespace
}  // namespace korvane
