// Needs stat(2), access(2) and /proc.

#include "site/linux/program_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace korvane {
namespace {

std::optional<ProgramFile> executable_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return ProgramFile{static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<ProgramFile> program_file(const std::string& program, const EnvironmentLookup& env) {
  if (program.empty()) return std::nullopt;
  const std::filesystem::path path(program);
  if (program.find('/') != std::string::npos)
    return path.is_absolute() ? executable_file(path) : std::nullopt;
  const auto listed = env("PATH");
  std::string_view folders = listed ? std::string_view(*listed) : "/usr/local/bin:/usr/bin:/bin";
  while (!folders.empty()) {
    const auto colon = folders.find(':');
    const std::filesystem::path folder(folders.substr(0, colon));
    // A relative entry would make the answer depend on the companion's working folder.
    if (folder.is_absolute()) {
      if (auto found = executable_file(folder / path)) return found;
    }
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<ProgramFile> process_program_file(pid_t pid, const std::filesystem::path& proc) {
  if (pid <= 0) return std::nullopt;
  struct stat info {};
  // stat follows the exe link to the running file itself, deleted or not.
  const auto link = proc / std::to_string(pid) / "exe";
  if (::stat(link.c_str(), &info) != 0) return std::nullopt;
  return ProgramFile{static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace korvane
