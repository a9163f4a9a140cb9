#!/bin/sh
# Runs a command inside a desktop of its own: a private session bus, an Xvfb display (on a free
# display number that Xvfb picks itself, so parallel runs never collide), the openbox window
# manager and a StatusNotifier watcher (tests/platform/linux/sni_watcher.cpp, found in
# $KORVANE_BIN), so a tray item can register. The watcher's registrations go to the file named
# by KORVANE_SNI_LOG, which the command inherits. The command's exit status is the script's.
set -eu

if [ "${1-}" != "--inside" ]; then
  export NO_AT_BRIDGE=1  # no accessibility bus for GTK: it only slows every start
  exec dbus-run-session -- "$0" --inside "$@"
fi
shift

work=$(mktemp -d)
pids=""
cleanup() {
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill $pids 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 10 s for a shell condition.
wait_for() {
  what=$1
  shift
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 200 ]; then
      echo "$what did not start" >&2
      cat "$work"/*.log >&2 || true
      exit 1
    fi
    sleep 0.05
  done
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids="$pids $!"
wait_for Xvfb test -s "$work/display"
export DISPLAY=":$(cat "$work/display")"

openbox >"$work/openbox.log" 2>&1 &
pids="$pids $!"
# openbox sets _NET_SUPPORTING_WM_CHECK on the root once it manages windows.
wait_for openbox sh -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'"

export KORVANE_SNI_LOG="$work/sni.out"
"$KORVANE_BIN/sni_watcher" >"$KORVANE_SNI_LOG" 2>"$work/sni.log" &
pids="$pids $!"
wait_for "the StatusNotifier watcher" grep -q '^ready' "$KORVANE_SNI_LOG"

status=0
"$@" || status=$?
exit "$status"
