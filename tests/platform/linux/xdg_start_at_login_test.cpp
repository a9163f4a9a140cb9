/*
 * Exercises XdgStartAtLogin against real files in a fresh temporary folder, so the user's own
 * autostart settings are never touched. Each test builds an entry over `config` below that folder,
 * changes the file through the class or directly, then checks both the reported state and what is
 * on disk. Results carry two layers: whether the operation worked, and, for queries, the answer in
 * value(). The tests rely on keeping these apart, since "off" is a success and an unreadable place
 * is an error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/xdg_start_at_login.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

class XdgStartAtLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/korvane-xdg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file that cannot be opened reads as an empty string, not as a failure.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  // The space in the path makes the tests depend on correct quoting in the Exec line.
  const std::string exe_ = "/opt/Korvane App/bin/korvane";
};

TEST_F(XdgStartAtLoginTest, EnableQueryDisableRoundTrip) {
  XdgStartAtLogin entry(root_ / "config", exe_);
  const fs::path file = root_ / "config/autostart/app.korvane.desktop";
  EXPECT_EQ(entry.entry_path(), file);

  // Nothing exists below root_ yet: a missing folder must count as a successful query with the
  // answer false.
  ASSERT_TRUE(entry.is_enabled());
  EXPECT_FALSE(entry.is_enabled().value());

  ASSERT_TRUE(entry.enable()) << entry.enable().error();
  EXPECT_TRUE(entry.is_enabled().value());
  EXPECT_EQ(start_at_login_entry_exec(read(file)), (std::vector<std::string>{exe_, "--hidden"}));
  // The temporary file of the atomic write is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(entry.enable());  // enabling twice is fine
  EXPECT_TRUE(entry.is_enabled().value());

  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(entry.is_enabled().value());
  EXPECT_TRUE(entry.disable());  // so is disabling an entry that is not there
}

TEST_F(XdgStartAtLoginTest, AnEntrySwitchedOffByTheUserIsOffUntilEnabledAgain) {
  XdgStartAtLogin entry(root_ / "config", exe_);
  for (const char* switch_off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    ASSERT_TRUE(entry.enable());
    const std::string text = read(entry.entry_path());
    // Opening truncates the file, hence the earlier read. The temporary stream closes at the end
    // of this statement, so the next query sees the whole text.
    std::ofstream(entry.entry_path()) << text << switch_off;
    EXPECT_FALSE(entry.is_enabled().value()) << switch_off;
    ASSERT_TRUE(entry.enable());
    EXPECT_TRUE(entry.is_enabled().value()) << switch_off;
  }
}

TEST_F(XdgStartAtLoginTest, AtStartAnEntryLeftOnForAnotherCopyIsWrittenForThisOne) {
  const std::string build_copy = "/home/me/src/korvane/build/release/bin/korvane";
  const auto entry_of = [](const std::string& exe) {
    return start_at_login_entry_text("Korvane", exe).value();
  };
  // Names the right program but has no TryExec line, so a matching Exec alone must not prevent the
  // rewrite.
  const std::string older = "[Desktop Entry]\nType=Application\nName=Korvane\nExec=\"" + exe_ +
                            "\" --hidden\nTerminal=false\n";
  const struct {
    const char* name;
    std::optional<std::string> before;  // nullopt: no entry
    bool rewritten;
  } cases[] = {
      {"another copy's, on", entry_of(build_copy), true},
      {"this copy's from before TryExec", older, true},
      {"another copy's, switched off by the user", entry_of(build_copy) + "Hidden=true\n", false},
      {"this copy's", entry_of(exe_), false},
      {"none", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XdgStartAtLogin entry(root_ / "config", exe_);
    // The cases share one root_, so each must clear what the previous one left.
    fs::remove_all(entry.entry_path().parent_path());
    if (c.before) {
      fs::create_directories(entry.entry_path().parent_path());
      std::ofstream(entry.entry_path()) << *c.before;
    }
    ASSERT_TRUE(follow_running_executable(entry));
    if (!c.before) {
      EXPECT_FALSE(fs::exists(entry.entry_path()));
      continue;
    }
    const std::string after = read(entry.entry_path());
    EXPECT_EQ(after, c.rewritten ? entry_of(exe_) : *c.before);
    // The switched-off case keeps its text naming build_copy, so only the combination of another
    // executable and enabled is ruled out.
    EXPECT_FALSE(entry.names_other_executable().value() && entry.is_enabled().value());
  }
}

TEST_F(XdgStartAtLoginTest, FileSystemFailuresComeBackAsErrorTexts) {
  // The autostart folder's place is taken by a file, so nothing can be written under it.
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config/autostart") << "in the way";
  XdgStartAtLogin entry(root_ / "config", exe_);
  const auto enabled = entry.enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().find("autostart"), std::string::npos) << enabled.error();
  const auto query = entry.is_enabled();
  // Unlike a missing folder, a file in the folder's place must not pass for "off".
  ASSERT_FALSE(query);
  EXPECT_FALSE(query.error().empty());
}

TEST_F(XdgStartAtLoginTest, AnEntryThatIsAFolderIsAnError) {
  XdgStartAtLogin entry(root_ / "config", exe_);
  // The inner folder keeps the entry's path non-empty, so a plain remove cannot delete it as it
  // could an empty folder.
  fs::create_directories(entry.entry_path() / "inner");
  EXPECT_FALSE(entry.enable());
  EXPECT_FALSE(entry.disable());
  EXPECT_FALSE(entry.is_enabled());
}

}  // namespace
}  // namespace korvane
