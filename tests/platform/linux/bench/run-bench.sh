#!/bin/sh
# Builds the optimised companion and measures it beside the floors (companion-bench.js).
# usage: tests/platform/linux/bench/run-bench.sh   (from the repository; about 3 minutes)
set -eu
root=$(cd "$(dirname "$0")/../../../.." && pwd)
build="$root/build/linux-release"
cmake --preset release -B "$build" -DKORVANE_BUILD_DEVBACKEND=OFF -DKORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j4 --target korvane_probe_ui korvane_probe_floorpage x11_tool sni_watcher >/dev/null
KORVANE_BIN="$build/bin" exec "$root/tests/platform/linux/with-desktop.sh" \
  node "$root/tests/platform/linux/bench/companion-bench.js"
