#include "platform/linux/wayland/compositor_process.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "system/linux/process_tree.h"
#include "system/linux/unique_fd.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

class CompositorProcessTest : public ::testing::Test {
 protected:
  CompositorProcessTest() {
    std::string pattern = (fs::temp_directory_path() / "korvane-proc-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~CompositorProcessTest() override { fs::remove_all(root_); }

  // A process of the fixture's /proc: its stat line (with `name` as the kernel writes it) and
  // its exe link.
  void process(pid_t pid, const std::string& name, pid_t parent, const std::string& exe) {
    const fs::path folder = root_ / std::to_string(pid);
    fs::create_directories(folder);
    std::ofstream(folder / "stat")
        << pid << " (" << name << ") S " << parent << " 1 1 0 -1 4194560 100 0 0 0\n";
    fs::create_symlink(exe, folder / "exe");
  }

  fs::path root_;
};

TEST_F(CompositorProcessTest, OnlyTheSocketsListenerOrTheChildOfKWinsWrapperIsTheCompositor) {
  process(100, "gnome-shell", 1, "/usr/bin/gnome-shell");
  process(101, "notes", 100, "/usr/bin/notes");  // a program the shell started
  process(200, "kwin_wayland_wr", 1, "/usr/bin/kwin_wayland_wrapper");
  process(201, "kwin_wayland", 200, "/usr/bin/kwin_wayland");
  process(202, "Xwayland", 201, "/usr/bin/Xwayland");
  process(300, "kwin_wayland_wr", 1, "/usr/bin/kwin_wayland_wrapper (deleted)");
  process(301, "kwin_wayland", 300, "/usr/bin/kwin_wayland");
  process(400, "fake) S 100 (x", 200, "/home/u/fake");  // a name that mimics a stat line
  process(500, "stranger", 1, "/home/u/stranger");
  const struct {
    const char* what;
    pid_t candidate;
    pid_t listener;
    bool compositor;
  } cases[] = {
      {"the listener itself", 100, 100, true},
      {"a program the shell started", 101, 100, false},
      {"kwin_wayland under its wrapper", 201, 200, true},
      {"the wrapper replaced on disk since it started", 301, 300, true},
      {"the wrapper's grandchild", 202, 200, false},
      {"an unrelated program", 500, 100, false},
      {"a process that is gone", 999, 100, false},
      {"no pid", 0, 100, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_compositor_process(root_, c.candidate, c.listener), c.compositor) << c.what;
  }
  // The same reading of a stat line that the site feature walks browsers with.
  EXPECT_EQ(parent_pid(400, root_), 200);
}

TEST(CompositorSocketTest, TheDisplaysSocketAndWhoListensThere) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    std::optional<fs::path> socket;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       fs::path("/run/user/1000/wayland-0")},
      {{{"WAYLAND_DISPLAY", "/tmp/compositor"}}, fs::path("/tmp/compositor")},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "relative"}}, std::nullopt},
      {{{"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const EnvironmentLookup env = [&c](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(wayland_socket_path(env), c.socket);
  }

  std::string pattern = (fs::temp_directory_path() / "korvane-socket-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const fs::path path = folder / "wayland-test";
  UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(::listen(listening.get(), 4), 0);
  EXPECT_EQ(socket_listener_pid(path), ::getpid());
  EXPECT_EQ(socket_listener_pid(folder / "nobody-listens"), std::nullopt);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace korvane
