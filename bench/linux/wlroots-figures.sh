#!/bin/sh
# Prints what the sampling pass costs on each Linux route, measured in one run: the X11 pass
# (Xvfb and openbox, an xterm in front) beside sway's IPC and the wlr foreign-toplevel route
# (headless sway, a Wayland window in front). For each: start-up (choosing and opening the
# route, and the first pass) and CPU and wall time per pass. Figures, not checks.
# usage: bench/linux/wlroots-figures.sh   (from the repository; about 30 s)
# KORVANE_BENCH_BUILD names the build folder (build/linux-release by default);
# KORVANE_BENCH_CALLS the passes per route (2000).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
calls="${KORVANE_BENCH_CALLS:-2000}"

figure() {
  printf '%-22s %s\n' "$1" "$(echo "$2" | tr '\n' ' ')"
}

case "${1-}" in
  "")
    build="${KORVANE_BENCH_BUILD:-$root/build/linux-release}"
    cmake --preset release -B "$build" -DKORVANE_BUILD_DEVBACKEND=OFF \
      -DKORVANE_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$build" -j4 --target sampler_tool wl_window >/dev/null
    export KORVANE_BIN="$build/bin"
    exec node "$root/tests/support/with-desktop.js" "$0" --x11
    ;;
  --x11)
    xterm -T figures &
    term=$!
    window=$(xdotool search --sync --onlyvisible --pid "$term" | head -n 1)
    xdotool windowactivate --sync "$window"
    figure X11 "$(env -u WAYLAND_DISPLAY "$KORVANE_BIN/sampler_tool" bench "$calls")"
    kill "$term"
    exec "$root/tests/platform/linux/with-sway.sh" "$0" --sway
    ;;
  --sway)
    work=$(mktemp -d)
    mkfifo "$work/input"
    "$KORVANE_BIN/wl_window" org.example.Figures figures <"$work/input" >/dev/null &
    exec 3>"$work/input"  # the window lives until this closes
    until swaymsg -t get_tree | grep -q org.example.Figures; do sleep 0.05; done
    figure "sway IPC" "$("$KORVANE_BIN/sampler_tool" bench "$calls")"
    figure "wlr foreign toplevel" "$(SWAYSOCK='' "$KORVANE_BIN/sampler_tool" bench "$calls")"
    exec 3>&-
    wait
    rm -rf "$work"
    ;;
  *)
    echo "usage: $0" >&2
    exit 2
    ;;
esac
