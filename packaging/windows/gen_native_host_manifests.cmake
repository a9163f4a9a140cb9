# Script mode: writes the native messaging manifests the setup installs beside
# korvane-site-bridge.exe, from data/browser-extension.json. On Windows the browsers take a
# path relative to the manifest's folder, so the files are the same for every install folder.
# Their form is native_host_manifest() in src/core, which writes them on Linux.
#   -DINPUT=data/browser-extension.json -DOUTDIR=folder
file(READ "${INPUT}" json)
foreach(key bridgeName bridgeDescription chromiumId firefoxId)
  string(JSON ${key} GET "${json}" ${key})
endforeach()
set(head "{\n  \"name\": \"${bridgeName}\",\n  \"description\": \"${bridgeDescription}\",\n  \"path\": \"korvane-site-bridge.exe\",\n  \"type\": \"stdio\",\n")
file(WRITE "${OUTDIR}/${bridgeName}.chromium.json"
  "${head}  \"allowed_origins\": [\n    \"chrome-extension://${chromiumId}/\"\n  ]\n}\n")
file(WRITE "${OUTDIR}/${bridgeName}.firefox.json"
  "${head}  \"allowed_extensions\": [\n    \"${firefoxId}\"\n  ]\n}\n")
