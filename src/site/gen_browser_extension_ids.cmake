# Script mode: writes the header with the extension's ids and the bridge's name from
# data/browser-extension.json, the file the extension's build reads too.
file(READ "${INPUT}" json)
foreach(key bridgeName bridgeDescription chromiumId firefoxId)
  string(JSON ${key} GET "${json}" ${key})
endforeach()
file(WRITE "${OUTPUT}.tmp" "#pragma once
// Generated from data/browser-extension.json; do not edit.
namespace korvane {
inline constexpr const char* kSiteBridgeName = \"${bridgeName}\";
inline constexpr const char* kSiteBridgeDescription = \"${bridgeDescription}\";
inline constexpr const char* kChromiumExtensionId = \"${chromiumId}\";
inline constexpr const char* kFirefoxExtensionId = \"${firefoxId}\";
}  // namespace korvane
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
