#!/bin/sh
# Start-up cost and CPU per sampling pass of the KWin and GNOME Shell routes beside the X11
# pass, measured in one run on an optimised build (printed, not checked; about 40 s).
# usage: bench/linux/wayland-figures.sh   (from the repository)
# KORVANE_BENCH_BUILD names the build folder (build/linux-release by default).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${KORVANE_BENCH_BUILD:-$root/build/linux-release}"
cmake --preset release -B "$build" -DKORVANE_BUILD_DEVBACKEND=OFF -DKORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j4 --target x11_tool sni_watcher wayland_tool wl_window >/dev/null
extension=$(sed -n 's/^KORVANE_SHELL_EXTENSION_TEST_FOR_THIS_SHELL:INTERNAL=//p' "$build/CMakeCache.txt")
figures="$root/bench/linux/wayland-figures.js"
export KORVANE_BIN="$build/bin" KORVANE_SHELL_EXTENSION="$extension"
echo "CPU per pass: the sampling pass over the route's cache (Wayland) or the X server (X11);"
echo "start-up: opening the route's sources until the first pass finds the window in front."
node "$root/tests/support/with-desktop.js" node "$figures" x11 2>/dev/null | grep '^figures'
"$root/tests/platform/linux/with-wayland-desktop.sh" kwin node "$figures" kwin 2>/dev/null | grep '^figures'
"$root/tests/platform/linux/with-wayland-desktop.sh" gnome node "$figures" gnome 2>/dev/null | grep '^figures'
