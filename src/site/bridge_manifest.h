#pragma once

// The native messaging manifest that tells a browser where the site bridge is and which
// extension may start it: the Chromium family names it by origin, Firefox by add-on id.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane {

enum class BrowserFamily { kChromium, kFirefox };

// The manifest's file name: the bridge's name and ".json".
std::string bridge_manifest_file_name();

// The manifest's text (two-space indented, a final newline) for a bridge at bridge_path, which
// must be absolute.
std::string bridge_manifest(BrowserFamily family, std::string_view bridge_path);

}  // namespace korvane
