#!/bin/sh
# --version and --help print and exit 0 without starting the companion: with no display (where a
# start would fail) and a fresh home that stays empty (a start makes its data folder there).
set -u
program=$1
version=$2
failed=0
home=$(mktemp -d)

expect_answer() {
  what=$1
  pattern=$2
  shift 2
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME= XDG_CACHE_HOME= \
    XDG_CONFIG_HOME= "$program" "$@" 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || ! printf '%s\n' "$out" | grep -q -- "$pattern"; then
    echo "FAIL $what: status $status, output: $out"
    failed=1
  elif [ -n "$(ls -A "$home")" ]; then
    echo "FAIL $what: the companion started (its home holds $(ls -A "$home"))"
    failed=1
  else
    echo "ok   $what: $(printf '%s\n' "$out" | head -1)"
  fi
}

expect_answer "--version" "^Korvane $version\$" --version
expect_answer "--help" "^Usage: korvane \[--hidden\]\$" --help
expect_answer "--help after --hidden" "^Usage: korvane" --hidden --help
rm -rf "$home"
exit "$failed"
