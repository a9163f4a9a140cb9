#include "system/linux/xdg_paths.h"

#include <cstdlib>

namespace korvane {
namespace {

std::optional<std::filesystem::path> absolute_value(const EnvironmentLookup& env,
                                                    const char* name) {
  const auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> base_dir(const EnvironmentLookup& env, const char* name,
                                              const char* home_relative) {
  if (auto path = absolute_value(env, name)) return path;
  auto home = absolute_value(env, "HOME");
  if (!home) return std::nullopt;
  return *home / home_relative;
}

}  // namespace

EnvironmentLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> xdg_data_home(const EnvironmentLookup& env) {
  return base_dir(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> xdg_cache_home(const EnvironmentLookup& env) {
  return base_dir(env, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> xdg_config_home(const EnvironmentLookup& env) {
  return base_dir(env, "XDG_CONFIG_HOME", ".config");
}

}  // namespace korvane
