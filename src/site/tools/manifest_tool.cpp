// Build-time tool: prints the native messaging manifest the Debian package installs for the
// browsers system-wide, from the same code the companion writes the per-user ones with.
//
//   korvane_manifest_tool chromium|firefox BRIDGE_PATH

#include <cstdio>
#include <string_view>

#include "site/bridge_manifest.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view family = argv[1];
  if (family != "chromium" && family != "firefox") return 2;
  const auto text = korvane::bridge_manifest(
      family == "chromium" ? korvane::BrowserFamily::kChromium : korvane::BrowserFamily::kFirefox,
      argv[2]);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
