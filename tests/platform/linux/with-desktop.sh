#!/bin/sh
# Runs a command inside a desktop of its own: a private session bus, an Xvfb display, the openbox
# window manager and a StatusNotifier watcher (tests/platform/linux/sni_watcher.cpp, found in
# $KORVANE_BIN), so a tray item can register. The watcher's registrations go to the file named
# by KORVANE_SNI_LOG, which the command inherits. The command's exit status is the script's.
set -eu

if [ "${1-}" != "--inside" ]; then
  export NO_AT_BRIDGE=1  # no accessibility bus: it only slows every GTK start
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inside "$@"
fi
shift

work=$(mktemp -d)
export KORVANE_SNI_LOG="$work/sni.log"
openbox >"$work/openbox.log" 2>&1 &
openbox_pid=$!
"$KORVANE_BIN/sni_watcher" >"$KORVANE_SNI_LOG" 2>"$work/sni.err" &
watcher_pid=$!
cleanup() {
  kill "$watcher_pid" "$openbox_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# openbox sets _NET_SUPPORTING_WM_CHECK on the root once it manages windows.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "openbox did not start" >&2; exit 1; }
  sleep 0.05
done
tries=0
until grep -q '^ready' "$KORVANE_SNI_LOG" 2>/dev/null; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "the StatusNotifier watcher did not start" >&2; cat "$work/sni.err" >&2; exit 1; }
  sleep 0.05
done

status=0
"$@" || status=$?
exit "$status"
