# Script mode: the native messaging manifests that tell a browser where the site bridge is and
# which extension may start it (the Chromium family names it by origin, Firefox by add-on id),
# from data/browser-extension.json, the file the extension's build reads too. Their form is
# written here only.
#
#   -DINPUT=data/browser-extension.json -DHEADER=file.h
#       the extension's ids, the bridge's name and both manifests with an empty path, which the
#       companion fills in for the per-user ones it writes (bridge_manifest.h)
#   -DINPUT=data/browser-extension.json -DBRIDGE_PATH=path -DOUTDIR=folder [-DSUFFIXED=ON]
#       OUTDIR/chromium/NAME.json and OUTDIR/firefox/NAME.json; with SUFFIXED (the Windows
#       setup's files, side by side) OUTDIR/NAME.chromium.json and OUTDIR/NAME.firefox.json
file(READ "${INPUT}" json)
foreach(key bridgeName bridgeDescription chromiumId firefoxId)
  string(JSON ${key} GET "${json}" ${key})
endforeach()

# A JSON string's text for value.
function(json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# The manifest of one family, as the companion's JSON writer lays it out (two-space indent, a
# final newline), so a manifest written here and one written by the companion are the same.
function(bridge_manifest out family path)
  json_string(name "${bridgeName}")
  json_string(description "${bridgeDescription}")
  json_string(path "${path}")
  if(family STREQUAL "chromium")
    json_string(allowed "chrome-extension://${chromiumId}/")
    set(allowed_key allowed_origins)
  else()
    json_string(allowed "${firefoxId}")
    set(allowed_key allowed_extensions)
  endif()
  set(${out} "{
  \"name\": ${name},
  \"description\": ${description},
  \"path\": ${path},
  \"type\": \"stdio\",
  \"${allowed_key}\": [
    ${allowed}
  ]
}
" PARENT_SCOPE)
endfunction()

# Written only when it changed, so that what depends on it is not made again for nothing.
function(write_if_changed file text)
  file(WRITE "${file}.tmp" "${text}")
  file(COPY_FILE "${file}.tmp" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.tmp")
endfunction()

if(DEFINED HEADER)
  bridge_manifest(chromium chromium "")
  bridge_manifest(firefox firefox "")
  write_if_changed("${HEADER}" "#pragma once
// Generated from data/browser-extension.json by src/site/bridge_manifests.cmake; do not edit.
#include <string_view>
namespace korvane {
inline constexpr std::string_view kSiteBridgeName = \"${bridgeName}\";
inline constexpr std::string_view kChromiumBridgeManifest = R\"manifest(${chromium})manifest\";
inline constexpr std::string_view kFirefoxBridgeManifest = R\"manifest(${firefox})manifest\";
}  // namespace korvane
")
else()
  foreach(family chromium firefox)
    bridge_manifest(text ${family} "${BRIDGE_PATH}")
    if(SUFFIXED)
      write_if_changed("${OUTDIR}/${bridgeName}.${family}.json" "${text}")
    else()
      file(MAKE_DIRECTORY "${OUTDIR}/${family}")
      write_if_changed("${OUTDIR}/${family}/${bridgeName}.json" "${text}")
    endif()
  endforeach()
endif()
