#include "core/sampling.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(AppIdFromPath, TakesTheLowerCasedFileName) {
  struct Case {
    const char* path;
    char separator;
    const char* app_id;
  };
  const Case cases[] = {
      {R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", '\\', "chrome.exe"},
      {R"(C:\Tools\MyTool.EXE)", '\\', "mytool.exe"},
      {R"(D:\Games\Setup.exe.exe)", '\\', "setup.exe.exe"},
      {"MSEDGE.EXE", '\\', "msedge.exe"},  // no separator: the whole path
      {R"(C:\Odd\)", '\\', ""},            // nothing after the last separator
      {R"(\\?\Volume{1}\app.exe)", '\\', "app.exe"},
      {"/usr/lib/firefox/firefox-bin", '/', "firefox-bin"},
      {"/opt/App/My\\Tool", '/', "my\\tool"},  // the other platform's separator is a letter
      {"C:\\\xce\x91\\\xce\x9f\xce\x94\xce\x9f\xce\xa3", '\\',
       "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // final sigma at the end of the name
  };
  for (const Case& c : cases) EXPECT_EQ(app_id_from_path(c.path, c.separator), c.app_id) << c.path;
}

TEST(AppNameFromAppId, StripsEveryTrailingExe) {
  struct Case {
    const char* app_id;
    const char* app_name;
  };
  const Case cases[] = {
      {"chrome.exe", "chrome"},
      {"setup.exe.exe", "setup"},
      {".exe", ""},
      {".exe.exe", ""},
      {"screensaver.scr", "screensaver.scr"},
      {"exe", "exe"},
      {"my.exe.tool", "my.exe.tool"},
      {"tool.EXE", "tool.EXE"},  // exact comparison; app ids are already lower-case
      {"tool.exe ", "tool.exe "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app_name_from_app_id(c.app_id), c.app_name) << c.app_id;
}

TEST(IsBrowserAppId, ExactlyTheSevenNames) {
  for (const char* name : {"chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe",
                           "arc.exe", "vivaldi.exe"}) {
    EXPECT_TRUE(is_browser_app_id(name)) << name;
  }
  for (const char* name : {"chrome_proxy.exe", "MSEDGE.EXE", "chrome", "chrome.exe ", "xchrome.exe",
                           "opera_gx.exe", "safari.exe", "code.exe", ""}) {
    EXPECT_FALSE(is_browser_app_id(name)) << name;
  }
}

TEST(FiletimeToUnixMs, CountsFrom1970AndRoundsDown) {
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  struct Case {
    std::uint64_t filetime;
    std::uint64_t ms;
  };
  const Case cases[] = {
      {0, 0},
      {kEpoch - 1, 0},  // a clock before 1970
      {kEpoch, 0},
      {kEpoch + 9999, 0},
      {kEpoch + 10000, 1},
      {kEpoch + 17'356'896'000'000'000ULL + 12345, 1'735'689'600'001ULL},  // 2025-01-01
      {~std::uint64_t{0}, (~std::uint64_t{0} - kEpoch) / 10000},
  };
  for (const Case& c : cases) EXPECT_EQ(filetime_to_unix_ms(c.filetime), c.ms) << c.filetime;
}

TEST(IdleSeconds, UsesTheWrappingTickDifference) {
  struct Case {
    const char* name;
    std::uint32_t now;
    std::uint32_t last_input;
    double seconds;
  };
  const Case cases[] = {
      {"just now", 5000, 5000, 0.0},
      {"three minutes", 1'000'000, 820'000, 180.0},
      {"millisecond resolution", 2500, 0, 2.5},
      {"tick count wrapped since the input", 1500, 0xFFFFFFFFu - 499, 2.0},
      {"largest gap", 0xFFFFFFFFu, 0, 4294967.295},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(idle_seconds(c.now, c.last_input), c.seconds) << c.name;
  }
}

}  // namespace
}  // namespace korvane
