#!/usr/bin/env bash
# Renders the application icon (and its tracking and attention variants) from their drawings into the PNG sizes and the .ico that the
# Windows executable, its window and its tray icon use. The outputs are committed, so this runs
# only when a drawing changes. Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
#
# korvane-small.svg is the same mark redrawn on a 16-pixel grid with heavier strokes, so the
# 16 and 24 pixel images stay crisp instead of blurring the thin ring of korvane.svg.
set -euo pipefail
cd "$(dirname "$0")"

for tool in rsvg-convert icotool; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool is missing (apt-get install librsvg2-bin icoutils)" >&2; exit 1; }
done

sizes=(16 24 32 48 64 256)

# render NAME: NAME.svg and NAME-small.svg -> NAME-SIZE.png for every size and NAME.ico.
render() {
  local name=$1 pngs=() size drawing
  for size in "${sizes[@]}"; do
    drawing=$name.svg
    if ((size <= 24)); then drawing=$name-small.svg; fi
    rsvg-convert --width "$size" --height "$size" --format png "$drawing" --output "$name-$size.png"
    pngs+=("$name-$size.png")
  done
  # Images up to 64 px go in as 32-bit bitmaps, which every icon reader takes; the 256 px image
  # is stored as PNG, as the system expects for that size, which keeps the executable small.
  icotool --create --output "$name.ico" "${pngs[@]:0:5}" --raw="$name-256.png"
  icotool --list "$name.ico"
}

render korvane
# The same mark with a red dot in the corner: the tray shows it while this computer is tracked.
render korvane-tracking
# With an amber mark in the corner: the tray shows it while the keyring waits to be unlocked.
render korvane-attention
