#!/bin/sh
# The companion cannot be put together: it ends at once with status 1 and
# "error while building Korvane: ..." on stderr, naming the cause. Needs no display (that is
# one of the cases); no case has one, so a case whose own check is gone cannot start a window and
# pass on the generic prefix alone: it ends on another cause and fails.
set -u
program=$1
failed=0

# what: the case; cause: the text after the prefix that names this case's cause; then the env.
expect_build_error() {
  what=$1
  cause=$2
  shift 2
  out=$(env "$@" "$program" 2>&1)
  status=$?
  if [ "$status" -ne 1 ] || ! printf '%s\n' "$out" | grep -qF "error while building Korvane: $cause"; then
    echo "FAIL $what: status $status, output: $out"
    failed=1
  else
    echo "ok   $what: $(printf '%s\n' "$out" | grep '^error while building Korvane')"
  fi
}

home=$(mktemp -d)
expect_build_error "no display" "cannot open the X display" -u DISPLAY -u WAYLAND_DISPLAY HOME="$home"
expect_build_error "no home folder" "no home folder" -i PATH="$PATH" ASAN_OPTIONS=detect_leaks=0
rm -rf "$home"
exit "$failed"
