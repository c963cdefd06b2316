#!/usr/bin/env bash
# Regenerates the sample pictures in this folder: photo-like scenes (a sky of fractal clouds,
# hills, a sun, grain) made with ImageMagick, so the demo and the tests have real JPEG, PNG and
# TIFF files of several sizes, one of them turned by its EXIF orientation. Needs imagemagick.
#   samples/make-samples.sh
set -euo pipefail
cd "$(dirname "$0")"
IM=/usr/bin/convert   # the real ImageMagick, not a wrapper that may stand earlier in PATH
[ -x "$IM" ] || { echo "make-samples.sh: ImageMagick is missing (apt-get install imagemagick)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# scene OUT WIDTH HEIGHT SEED SKY_TOP SKY_BOTTOM HILLS SUN [extra convert options...]
# The clouds are made at a quarter of the size and scaled up: they are soft anyway.
scene() {
  local out=$1 w=$2 h=$3 seed=$4 top=$5 bottom=$6 hills=$7 sun=$8
  shift 8
  local qw=$((w / 4)) qh=$((h / 4))
  # Hills: a ridge line through points at fixed fractions of the picture.
  local ridge="0,$((h * 70 / 100)) $((w * 17 / 100)),$((h * 52 / 100)) $((w * 33 / 100)),$((h * 63 / 100))"
  ridge+=" $((w * 55 / 100)),$((h * 45 / 100)) $((w * 75 / 100)),$((h * 66 / 100)) $w,$((h * 55 / 100))"
  local near="0,$((h * 85 / 100)) $((w * 30 / 100)),$((h * 76 / 100)) $((w * 62 / 100)),$((h * 88 / 100)) $w,$((h * 79 / 100))"
  local r=$((w / 27)) sx=$((w * 78 / 100)) sy=$((h * 22 / 100))
  "$IM" -seed "$seed" -size "${w}x${h}" gradient:"$top-$bottom" \
    \( -size "${qw}x${qh}" plasma:fractal -blur 0x3 -resize "${w}x${h}!" \) -compose overlay -composite \
    -fill "$sun" -draw "circle $sx,$sy $((sx + r)),$sy" \
    -fill "$hills" -draw "polygon $ridge $w,$h 0,$h" \
    -fill "#1f2f1acc" -draw "polygon $near $w,$h 0,$h" \
    -attenuate 0.35 +noise Gaussian -blur 0x0.7 \
    "$@" "$work/$out"
}

scene harbour-2400x1600.jpg 2400 1600 11 '#3d6fb0' '#f2d7a0' '#35532e' '#fbe8a0' -quality 80 -sampling-factor 2x2
scene meadow-1200x800.jpg   1200  800 23 '#6a9bd8' '#e9f0f7' '#5d8a3a' '#fff6c8' -quality 85 -sampling-factor 2x2
scene tower-800x1200.jpg     800 1200 37 '#20305f' '#d98a5c' '#3b2f3a' '#ffd27a' -quality 85 -sampling-factor 2x2
scene dusk-480x320.png       480  320 41 '#2b2350' '#e07b5a' '#2a3a2a' '#ffe0a0' -alpha off -depth 8
scene tide-480x320.tif       480  320 53 '#7fb4d6' '#f4efe4' '#4f6b4a' '#fff3c0' -alpha off -depth 8 -compress zip

# An upright 800 x 1200 scene stored turned left (1200 x 800) as a camera held sideways writes
# it, with EXIF orientation 6 (turn 90 degrees clockwise to show): upright only when honoured.
scene sideways-orientation6.jpg 800 1200 67 '#4b86c5' '#f7e3b5' '#466b34' '#fff0b0' -rotate -90 -quality 85 -sampling-factor 2x2 -strip
# A minimal big-endian EXIF block (one IFD entry: Orientation = 6) right after the JPEG's SOI.
{
  head -c 2 "$work/sideways-orientation6.jpg"
  printf '\xff\xe1\x00\x22Exif\x00\x00MM\x00\x2a\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00'
  tail -c +3 "$work/sideways-orientation6.jpg"
} >"$work/sideways.tmp"
mv "$work/sideways.tmp" "$work/sideways-orientation6.jpg"

for f in "$work"/*; do
  mv "$f" .
done
ls -l ./*.jpg ./*.png ./*.tif
du -ch ./*.jpg ./*.png ./*.tif | tail -n1
