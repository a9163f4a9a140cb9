#include "site/bridge_manifest.h"

#include "browser_extension_ids.h"

namespace korvane {

std::string bridge_manifest_file_name() {
  return std::string(kSiteBridgeName) + ".json";
}

std::string bridge_manifest(BrowserFamily family, std::string_view bridge_path) {
  // The form comes from the build (bridge_manifests.cmake), which writes the installers' copies
  // too; only the path is the companion's.
  auto manifest = nlohmann::ordered_json::parse(
      family == BrowserFamily::kChromium ? kChromiumBridgeManifest : kFirefoxBridgeManifest);
  manifest["path"] = std::string(bridge_path);
  return manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace korvane
