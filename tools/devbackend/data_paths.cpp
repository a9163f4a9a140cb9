#include "data_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane {
namespace {

constexpr std::string_view kFolderName = "korvane-devbackend";

bool usable(const char* value) {
  return value != nullptr && value[0] != '\0';
}

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string default_data_folder(const char* xdg_data_home, const char* home) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (usable(xdg_data_home) && xdg_data_home[0] == '/') {
    return (std::filesystem::path(xdg_data_home) / kFolderName).string();
  }
  if (usable(home)) {
    return (std::filesystem::path(home) / ".local" / "share" / kFolderName).string();
  }
  throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set; give --db PATH");
}

std::string database_folder(std::string_view database, std::string_view fallback_folder) {
  if (database == kMemoryDatabase) return std::string(fallback_folder);
  const auto parent = std::filesystem::path(database).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string admin_token_path(std::string_view folder, int port) {
  return (std::filesystem::path(folder) / ("admin-token-" + std::to_string(port))).string();
}

void make_folders(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error("cannot create " + folder + ": " + error.message());
}

void make_private_folder(const std::string& folder) {
  make_folders(folder);
  if (::chmod(folder.c_str(), 0700) != 0) fail("cannot make owner-only", folder);
}

void write_private_file(const std::string& path, std::string_view content) {
  const auto folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder)) {
    make_folders(folder.string());
    ::chmod(folder.c_str(), 0700);
  }
  // The file is always made anew, never opened where it stands: in a folder others can write to
  // (a --db under /tmp), a link planted there would have the token written wherever it points,
  // and a file planted there would keep its owner's rights. Our own file from an earlier run is
  // replaced; anything else at the path is refused.
  struct stat found {};
  if (::lstat(path.c_str(), &found) == 0) {
    if (!S_ISREG(found.st_mode) || found.st_uid != ::geteuid()) {
      errno = EEXIST;
      fail("refusing to replace what is at", path);
    }
    if (::unlink(path.c_str()) != 0) fail("cannot replace", path);
  } else if (errno != ENOENT) {
    fail("cannot write", path);
  }
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail("cannot write", path);
  std::string_view rest = content;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd.release()) != 0) fail("cannot write", path);
}

std::optional<std::string> read_private_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace korvane
