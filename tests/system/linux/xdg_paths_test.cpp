#include "system/linux/xdg_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;

EnvironmentLookup table(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(XdgPaths, BaseFoldersFallBackToHomeForUnsetEmptyOrRelativeValues) {
  const struct {
    std::map<std::string, std::string> env;
    std::optional<fs::path> data, config, cache;
  } cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.config", "/home/u/.cache"},
      {{{"HOME", "/home/u"},
        {"XDG_DATA_HOME", "/d"},
        {"XDG_CONFIG_HOME", "/c"},
        {"XDG_CACHE_HOME", "/k"}},
       "/d",
       "/c",
       "/k"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "rel/c"}},
       "/home/u/.local/share",
       "/home/u/.config",
       "/home/u/.cache"},
      {{{"XDG_DATA_HOME", "/d"}}, "/d", std::nullopt, std::nullopt},
      {{{"HOME", "relative"}}, std::nullopt, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto env = table(c.env);
    EXPECT_EQ(xdg_data_home(env), c.data);
    EXPECT_EQ(xdg_config_home(env), c.config);
    EXPECT_EQ(xdg_cache_home(env), c.cache);
  }
}

}  // namespace
}  // namespace korvane
