#!/bin/sh
# Builds the optimised companion and measures it beside the floors (companion-bench.js).
# usage: bench/linux/run-bench.sh [--quick]   (from the repository)
#   full: shown and hidden web views, then the sampling pass (about 4 minutes)
#   --quick: only the hidden web views (about 1 minute and a quarter)
# KORVANE_BENCH_BUILD names the build folder (build/linux-release by default); the UI bundle
# measured is the one that build embeds (ui/dist unless KORVANE_UI_DIST says otherwise).
# KORVANE_BASELINE_BIN adds another build's companion as a column, for before/after figures.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${KORVANE_BENCH_BUILD:-$root/build/linux-release}"
if [ "${1-}" = "--quick" ]; then
  export KORVANE_BENCH_MODES="${KORVANE_BENCH_MODES:-hidden}" KORVANE_BENCH_PASS=0
elif [ -n "${1-}" ]; then
  echo "usage: $0 [--quick]" >&2
  exit 2
fi
cmake --preset release -B "$build" -DKORVANE_BUILD_DEVBACKEND=OFF -DKORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j4 --target korvane_probe_ui korvane_probe_floorpage x11_tool sni_watcher >/dev/null
KORVANE_BIN="$build/bin" KORVANE_SNI_WATCHER="$build/bin/sni_watcher" \
  exec node "$root/tests/support/with-desktop.js" node "$root/bench/linux/companion-bench.js"
