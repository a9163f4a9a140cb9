#include "system/linux/process_tree.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(ProcessTree, ParentsFromStatAndRelatedProcesses) {
  TempFolder proc{"korvane-proc"};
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

}  // namespace
}  // namespace korvane
