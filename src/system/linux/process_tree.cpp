// Needs /proc/PID/stat; readlink for the exe link.

#include "system/linux/process_tree.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

namespace korvane {
namespace {

// Browsers nest a few levels at most; the walk stops long before a loop could matter.
constexpr int kMaxDepth = 32;

bool is_ancestor(pid_t ancestor, pid_t pid, const std::filesystem::path& proc_root) {
  for (int depth = 0; depth < kMaxDepth && pid > 1; ++depth) {
    const auto parent = parent_pid(pid, proc_root);
    if (!parent) return false;
    if (*parent == ancestor) return true;
    pid = *parent;
  }
  return false;
}

}  // namespace

std::optional<std::string> process_executable_path(const std::filesystem::path& proc, pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto link = proc / std::to_string(pid) / "exe";
  std::array<char, 4096> buffer{};
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
  // A result that fills the buffer may have been cut.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string_view without_deleted_mark(std::string_view exe_path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe_path.size() > kDeleted.size() && exe_path.ends_with(kDeleted))
    exe_path.remove_suffix(kDeleted.size());
  return exe_path;
}

std::optional<pid_t> parent_pid(pid_t pid, const std::filesystem::path& proc_root) {
  std::ifstream in(proc_root / std::to_string(pid) / "stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces and parentheses itself: the fields after it
  // start after its last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long parent = 0;
  if (!(rest >> state >> parent) || parent < 0) return std::nullopt;
  return static_cast<pid_t>(parent);
}

bool same_process_tree(pid_t browser, pid_t window, const std::filesystem::path& proc_root) {
  // Everything descends from init; it is nobody's browser.
  if (browser <= 1 || window <= 1) return false;
  return browser == window || is_ancestor(browser, window, proc_root) ||
         is_ancestor(window, browser, proc_root);
}

}  // namespace korvane
