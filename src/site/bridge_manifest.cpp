#include "site/bridge_manifest.h"

#include "browser_extension_ids.h"

namespace korvane {

std::string bridge_manifest_file_name() {
  return std::string(kSiteBridgeName) + ".json";
}

std::string bridge_manifest(BrowserFamily family, std::string_view bridge_path) {
  nlohmann::ordered_json manifest = {
      {"name", kSiteBridgeName},
      {"description", kSiteBridgeDescription},
      {"path", std::string(bridge_path)},
      {"type", "stdio"},
  };
  if (family == BrowserFamily::kChromium) {
    manifest["allowed_origins"] = {std::string("chrome-extension://") + kChromiumExtensionId + "/"};
  } else {
    manifest["allowed_extensions"] = {kFirefoxExtensionId};
  }
  return manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace korvane
