#include "data_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;

class PrivatePathsTest : public ::testing::Test {
 protected:
  PrivatePathsTest() {
    std::string pattern = (fs::temp_directory_path() / "devbackend-paths-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~PrivatePathsTest() override { fs::remove_all(root_); }

  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }

  fs::path root_;
};

TEST_F(PrivatePathsTest, TheBackendsOwnFolderIsOwnerOnlyHoweverItWasFound) {
  const struct {
    const char* what;
    const char* folder;
    int existing_mode;  // -1: missing
  } cases[] = {
      {"missing", "new", -1},
      {"missing, with its parents", "a/b/korvane-devbackend", -1},
      {"left readable by all", "open", 0755},
      {"left writable by the group", "shared", 0770},
      {"already owner-only", "closed", 0700},
  };
  for (const auto& c : cases) {
    const fs::path folder = root_ / c.folder;
    if (c.existing_mode >= 0) {
      fs::create_directories(folder);
      ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.existing_mode)), 0) << c.what;
    }
    make_private_folder(folder.string());
    EXPECT_EQ(mode_of(folder), 0700u) << c.what;
  }
}

TEST_F(PrivatePathsTest, APrivateFileIsOwnerOnlyButLeavesAFolderItDidNotMakeAlone) {
  const fs::path folder = root_ / "user-named";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const fs::path file = folder / "admin-token-1";
  write_private_file(file.string(), "secret\n");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(folder), 0755u);
  EXPECT_EQ(read_private_file(file.string()), "secret");

  const fs::path made = root_ / "made" / "admin-token-2";
  write_private_file(made.string(), "x");
  EXPECT_EQ(mode_of(made.parent_path()), 0700u);
}

TEST_F(PrivatePathsTest, ATokenFileIsMadeAnewAndWhatOthersPlantedIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  write_private_file(elsewhere.string(), "the user's own file\n");
  const struct {
    const char* what;
    void (*plant)(const fs::path& at, const fs::path& elsewhere);
    bool written;
  } cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, true},
      {"our file of an earlier run, left readable by all",
       [](const fs::path& at, const fs::path&) {
         write_private_file(at.string(), "old token\n");
         ::chmod(at.c_str(), 0644);
       },
       true},
      {"a link to another file",
       [](const fs::path& at, const fs::path& target) { fs::create_symlink(target, at); }, false},
      {"a dangling link",
       [](const fs::path& at, const fs::path& target) {
         fs::create_symlink(target.string() + "-missing", at);
       },
       false},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    const fs::path file = root_ / ("admin-token-" + std::to_string(++index));
    c.plant(file, elsewhere);
    if (c.written) {
      write_private_file(file.string(), "new token\n");
      EXPECT_EQ(read_private_file(file.string()), "new token") << c.what;
      EXPECT_EQ(mode_of(file), 0600u) << c.what;
    } else {
      EXPECT_THROW(write_private_file(file.string(), "new token\n"), std::runtime_error) << c.what;
    }
  }
  EXPECT_EQ(read_private_file(elsewhere.string()), "the user's own file");
  EXPECT_FALSE(fs::exists(elsewhere.string() + "-missing"));
}

// Only root can plant a file owned by someone else.
TEST_F(PrivatePathsTest, AFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another user";
  const fs::path file = root_ / "admin-token-1";
  write_private_file(file.string(), "planted\n");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_THROW(write_private_file(file.string(), "new token\n"), std::runtime_error);
  EXPECT_EQ(read_private_file(file.string()), "planted");
}

TEST_F(PrivatePathsTest, AFolderThatCannotBeMadeOwnerOnlyIsAnError) {
  const fs::path file = root_ / "a-file";
  write_private_file(file.string(), "x");
  EXPECT_THROW(make_private_folder((file / "below").string()), std::runtime_error);
}

}  // namespace
}  // namespace korvane
