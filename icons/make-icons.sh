#!/usr/bin/env bash
# Renders the application icon from its two drawings into the PNG sizes and the .ico that the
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
pngs=()
for size in "${sizes[@]}"; do
  drawing=korvane.svg
  if ((size <= 24)); then drawing=korvane-small.svg; fi
  rsvg-convert --width "$size" --height "$size" --format png "$drawing" --output "korvane-$size.png"
  pngs+=("korvane-$size.png")
done

# Images up to 64 px go in as 32-bit bitmaps, which every icon reader takes; the 256 px image
# is stored as PNG, as the system expects for that size, which keeps the executable small.
icotool --create --output korvane.ico "${pngs[@]:0:5}" --raw="korvane-256.png"
icotool --list korvane.ico
