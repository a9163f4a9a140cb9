#!/bin/sh
# The companion cannot be put together: it ends at once with status 1 and
# "error while building Korvane: ..." on stderr. Needs no display (that is one of the cases).
set -u
program=$1
failed=0

expect_build_error() {
  what=$1
  shift
  out=$(env "$@" "$program" 2>&1)
  status=$?
  if [ "$status" -ne 1 ] || ! printf '%s\n' "$out" | grep -q '^error while building Korvane: .'; then
    echo "FAIL $what: status $status, output: $out"
    failed=1
  else
    echo "ok   $what: $(printf '%s\n' "$out" | grep '^error while building Korvane')"
  fi
}

home=$(mktemp -d)
expect_build_error "no display" -u DISPLAY -u WAYLAND_DISPLAY HOME="$home"
expect_build_error "no home folder" -i PATH="$PATH" ASAN_OPTIONS=detect_leaks=0 DISPLAY=:0
rm -rf "$home"
exit "$failed"
