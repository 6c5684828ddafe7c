#!/usr/bin/env bash
# Draws the launcher's logo (a white mark on a near-black rounded square) and writes every icon
# file of icons/, including the raw 32x32 RGBA pixels compiled in as the default window icon.
# The results are committed; run this only when the artwork changes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Master at 1024 x 1024: square rgb(10,11,14) with rounded, transparent corners; the mark is a "Z".
convert -size 1024x1024 xc:none \
  -fill 'rgb(10,11,14)' -draw 'roundrectangle 0,0 1023,1023 224,224' \
  -fill white -draw 'polygon 288,288 736,288 736,384 448,640 736,640 736,736 288,736 288,640 576,384 288,384' \
  "$work/master.png"

size_png() {  # size, file
  convert "$work/master.png" -filter Lanczos -resize "$1x$1" -depth 8 -define png:color-type=6 -strip "$2"
}
size_png 32 "$out/32x32.png"
size_png 128 "$out/128x128.png"
size_png 256 "$out/128x128@2x.png"
for s in 16 24 48 64 256 512; do size_png "$s" "$work/$s.png"; done
cp "$work/master.png" "$work/1024.png"

convert "$work/16.png" "$work/24.png" "$out/32x32.png" "$work/48.png" "$work/64.png" "$work/256.png" "$out/icon.ico"

# Apple icon container: "icns", total length, then one PNG element per size (type, length, data).
be32() { printf '%08x' "$1" | sed 's/../\\x&/g' | xargs -0 printf '%b'; }
elements=("ic07:$out/128x128.png" "ic08:$work/256.png" "ic09:$work/512.png" "ic10:$work/1024.png")
total=8
for e in "${elements[@]}"; do total=$((total + 8 + $(stat -c %s "${e#*:}"))); done
{
  printf 'icns'; be32 "$total"
  for e in "${elements[@]}"; do
    printf '%s' "${e%%:*}"; be32 $((8 + $(stat -c %s "${e#*:}"))); cat "${e#*:}"
  done
} > "$out/icon.icns"

# Rows top to bottom, red, green, blue, alpha: 32 * 32 * 4 = 4096 bytes.
convert "$out/32x32.png" -depth 8 rgba:"$out/32x32.rgba"
