#include "platform/linux/app_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "system/linux/process_tree.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test's fake /proc and XDG data folders.
class Fixture {
 public:
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "korvane-naming-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~Fixture() { fs::remove_all(root_); }

  fs::path path(const std::string& relative) const { return root_ / relative; }

  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories(path(relative).parent_path());
    std::ofstream(path(relative)) << text;
  }

  void link(const std::string& relative, const std::string& target) const {
    fs::create_directories(path(relative).parent_path());
    fs::create_symlink(target, path(relative));
  }

 private:
  fs::path root_;
};

std::string entry(const std::string& keys) {
  return "[Desktop Entry]\nType=Application\nName=Some App\n" + keys;
}

TEST(SandboxAndExecutable, FromAFakeProc) {
  Fixture f;
  f.link("proc/100/exe", "/usr/lib/firefox-esr/firefox-esr");
  f.link("proc/200/exe", "/app/lib/firefox/firefox");
  f.write("proc/200/root/.flatpak-info",
          "[Application]\nname=org.mozilla.firefox\nruntime=runtime/org.freedesktop.Platform\n");
  f.write("proc/300/root/.flatpak-info", "[Runtime]\nname=org.freedesktop.Platform\n");
  f.write("proc/400/root/.flatpak-info", "not a key file");
  const fs::path proc = f.path("proc");

  const struct {
    pid_t pid;
    std::optional<std::string> sandbox;
    std::optional<std::string> exe;
  } cases[] = {
      {100, std::nullopt, "/usr/lib/firefox-esr/firefox-esr"},
      {200, "org.mozilla.firefox", "/app/lib/firefox/firefox"},
      {300, std::nullopt, std::nullopt},  // a runtime only: no application to name
      {400, std::nullopt, std::nullopt},
      {500, std::nullopt, std::nullopt},  // no such process
      {0, std::nullopt, std::nullopt},
      {-1, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sandbox_app_id(proc, c.pid), c.sandbox) << c.pid;
    EXPECT_EQ(process_executable_path(proc, c.pid), c.exe) << c.pid;
  }
}

TEST(ProgramForAppId, DesktopEntryByNameThenByStartupWmClass) {
  Fixture f;
  const std::string home = "home/applications/";
  const std::string system = "system/applications/";
  f.write(home + "org.example.Browser.desktop",
          entry("Exec=\"/opt/Example Browser/firefox-esr\" --new-window %u\n"));
  f.write(system + "org.mozilla.firefox.desktop",
          entry("Exec=/usr/bin/flatpak run --branch=stable --command=firefox "
                "org.mozilla.firefox @@u %u @@\nX-Flatpak=org.mozilla.firefox\n"));
  f.write(system + "notes.desktop", entry("StartupWMClass=Notes-Window\nExec=gnome-text-editor\n"));
  // Both an entry of that name and another entry's StartupWMClass: the name wins.
  f.write(system + "code.desktop", entry("Exec=/usr/share/code/code %F\n"));
  f.write(system + "code-url-handler.desktop", entry("StartupWMClass=code\nExec=code-helper\n"));
  // The user's entry hides the system's of the same name, StartupWMClass and all.
  f.write(home + "shadowed.desktop", entry("Exec=mine\n"));
  f.write(system + "shadowed.desktop", entry("StartupWMClass=Shadowed\nExec=theirs\n"));
  f.write(home + "override.desktop", entry("Exec=user-choice\n"));
  f.write(system + "override.desktop", entry("Exec=system-choice\n"));
  f.write(system + "no-exec.desktop", entry(""));
  f.write("system/secret.desktop", entry("Exec=outside-the-folder\n"));
  const std::vector<fs::path> dirs{f.path("home"), f.path("system"), f.path("missing")};

  const struct {
    const char* app_id;
    std::optional<std::string> program;
  } cases[] = {
      {"org.example.Browser", "/opt/Example Browser/firefox-esr"},
      {"org.mozilla.firefox", "org.mozilla.firefox"},
      {"Notes-Window", "gnome-text-editor"},
      {"notes-window", std::nullopt},  // StartupWMClass is compared exactly
      {"code", "/usr/share/code/code"},
      {"Shadowed", std::nullopt},
      {"override", "user-choice"},
      {"no-exec", std::nullopt},
      {"unknown.App", std::nullopt},
      {"", std::nullopt},
      // App ids come from other programs: none may reach outside the applications folders.
      {"../secret", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(program_for_app_id(c.app_id, dirs), c.program) << c.app_id;

  AppIdPrograms programs(dirs);
  EXPECT_EQ(programs.program("org.example.Browser"), "/opt/Example Browser/firefox-esr");
  EXPECT_EQ(programs.program("Some.Unlisted.App"), "Some.Unlisted.App");
}

TEST(XdgDataDirs, HomeFirstThenTheSystemFoldersWithTheirDefaults) {
  const struct {
    std::map<std::string, std::string> env;
    std::vector<fs::path> dirs;
  } cases[] = {
      {{{"HOME", "/home/u"}}, {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_DATA_DIRS", "/a:/b/"}},
       {"/data", "/a", "/b/"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_DIRS", "relative:/var/lib/flatpak/exports/share::"}},
       {"/home/u/.local/share", "/var/lib/flatpak/exports/share"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_DIRS", ""}},
       {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
  };
  for (const auto& c : cases) {
    const auto env = [&c](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    const auto dirs = xdg_data_dirs(env);
    EXPECT_EQ(dirs, c.dirs) << (c.env.contains("XDG_DATA_DIRS") ? c.env.at("XDG_DATA_DIRS") : "");
  }
}

}  // namespace
}  // namespace korvane
