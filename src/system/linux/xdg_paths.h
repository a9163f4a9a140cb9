#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvane {

// Reads one environment variable; absent when unset. Tests hand in a table instead of the
// process environment.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

EnvironmentLookup process_environment();

// The XDG base directories, each falling back to its default under $HOME as the XDG rules say:
// an unset, empty or relative value is ignored. Absent only when HOME is needed and unusable.
std::optional<std::filesystem::path> xdg_data_home(const EnvironmentLookup& env);
std::optional<std::filesystem::path> xdg_cache_home(const EnvironmentLookup& env);
std::optional<std::filesystem::path> xdg_config_home(const EnvironmentLookup& env);

}  // namespace korvane
