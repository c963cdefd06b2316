#!/usr/bin/env bash
# What reading a photo's metadata adds to preparing a 24-megapixel JPEG for upload: the bare
# conversion (to 1600 pixels) against the same conversion followed by reading the metadata, and
# against the run's whole preparing step (reading, conversion, the kept metadata written onto the
# copy), in one process, interleaved; medians of ROUNDS rounds.
# The photo carries what a camera and a photo manager write: EXIF with a thumbnail and GPS,
# IPTC, XMP with title, keywords, hierarchical keywords and a develop history, and a sidecar.
#
#   bench/metadata.sh            (ROUNDS=21, build in build/bench; SKYLIFT_BENCH_BUILD to change)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SKYLIFT_BENCH_BUILD:-$ROOT/build/bench}
ROUNDS=${ROUNDS:-21}

for tool in vips exiv2; do
  command -v "$tool" >/dev/null || { echo "metadata.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

export CCACHE_DIR=${CCACHE_DIR:-$ROOT/.ccache}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYLIFT_BENCH=ON \
  -DSKYLIFT_TESTS=OFF -DSKYLIFT_SANITIZE=OFF -DCMAKE_CXX_FLAGS="-Wno-error=restrict" >/dev/null
cmake --build "$BUILD" --target bench_metadata -j "${JOBS:-2}" >/dev/null
DRIVER=$BUILD/bench/bench_metadata

WORK=$(mktemp -d "${TMPDIR:-/tmp}/skylift-metadata-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export TMPDIR=$WORK  # the conversion's temporary files

# Photo-like content (flat colour would flatter the decoder), as bench/imaging.sh makes it.
t=$WORK/gen
mkdir -p "$t"
echo "generating a 6000 x 4000 JPEG in $WORK ..."
vips perlin "$t/r.v" 6000 4000 --cell-size 420 --uchar --seed 11
vips perlin "$t/g.v" 6000 4000 --cell-size 160 --uchar --seed 12
vips perlin "$t/b.v" 6000 4000 --cell-size 60 --uchar --seed 13
vips bandjoin "$t/r.v $t/g.v $t/b.v" "$t/rgb.v"
vips gaussnoise "$t/n.v" 6000 4000 --mean 0 --sigma 10 --seed 11
vips add "$t/rgb.v" "$t/n.v" "$t/sum.v"
vips cast "$t/sum.v" "$t/u8.v" uchar
vips copy "$t/u8.v" "$t/photo.v" --interpretation srgb
vips jpegsave "$t/photo.v" "$WORK/photo.jpg" --Q 90 --profile srgb
vips thumbnail "$WORK/photo.jpg" "$t/photo-thumb.jpg" 160

# XMP as a photo manager writes it, with a develop history of a few hundred settings.
{
  echo '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
  echo '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"'
  echo ' xmlns:lr="http://ns.adobe.com/lightroom/1.0/" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"'
  echo ' xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"'
  for i in $(seq 1 300); do echo " crs:Setting$i=\"$((i * 7 % 101))\""; done
  echo '>'
  echo '<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Harbour at dawn</rdf:li></rdf:Alt></dc:title>'
  echo '<dc:description><rdf:Alt><rdf:li xml:lang="x-default">Boats waiting for the tide</rdf:li></rdf:Alt></dc:description>'
  echo '<dc:subject><rdf:Bag>'
  for k in harbour boats "blue hour" Bergen Norway sea morning; do echo "<rdf:li>$k</rdf:li>"; done
  echo '</rdf:Bag></dc:subject><lr:hierarchicalSubject><rdf:Bag>'
  echo '<rdf:li>Places|Norway|Bergen</rdf:li><rdf:li>Subjects|boats</rdf:li><rdf:li>Light|blue hour</rdf:li>'
  echo '</rdf:Bag></lr:hierarchicalSubject></rdf:Description></rdf:RDF></x:xmpmeta>'
} >"$t/photo.xmp"
exiv2 -iX -l "$t" "$WORK/photo.jpg"
exiv2 -M"set Exif.Image.Make Canon" -M"set Exif.Image.Model Canon EOS 5D Mark IV" \
  -M"set Exif.Photo.DateTimeOriginal 2021:06:05 04:30:15" -M"set Exif.Photo.OffsetTimeOriginal +02:00" \
  -M"set Exif.Photo.ExposureTime 1/250" -M"set Exif.Photo.FNumber 56/10" -M"set Exif.Photo.ISOSpeedRatings 200" \
  -M"set Exif.GPSInfo.GPSLatitudeRef N" -M"set Exif.GPSInfo.GPSLatitude 60/1 23/1 3600/100" \
  -M"set Exif.GPSInfo.GPSLongitudeRef E" -M"set Exif.GPSInfo.GPSLongitude 5/1 19/1 4800/100" \
  -M"set Iptc.Application2.Caption Boats waiting for the tide" -M"add Iptc.Application2.Keywords harbour" \
  "$WORK/photo.jpg"
exiv2 -it -l "$t" "$WORK/photo.jpg"
cp "$t/photo.xmp" "$WORK/photo.xmp"  # and the same as a sidecar
rm -rf "$t"
echo "photo: $(stat -c %s "$WORK/photo.jpg") bytes, XMP $(exiv2 -pX "$WORK/photo.jpg" | wc -c) bytes"
echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
"$DRIVER" compare "$WORK/photo.jpg" 1600 "$ROUNDS"
