# shellcheck shell=bash
# Sourced by the benchmarks that send photo-like pictures: make_photos DIR COUNT BASES writes
# COUNT 24-megapixel JPEGs (photo-001.jpg, ...) into DIR, copies of BASES distinct pictures.
# Needs vips.

# Photo-like content: three Perlin fields of different grain as colour bands, sensor-like noise
# and a slight blur.
photo() {  # out seed
  local t
  t=$(mktemp -d "${TMPDIR:-/tmp}/skylift-photo.XXXXXX")
  vips perlin "$t/r.v" 6000 4000 --cell-size 420 --uchar --seed "$2"
  vips perlin "$t/g.v" 6000 4000 --cell-size 160 --uchar --seed $(($2 + 1))
  vips perlin "$t/b.v" 6000 4000 --cell-size 60 --uchar --seed $(($2 + 2))
  vips bandjoin "$t/r.v $t/g.v $t/b.v" "$t/rgb.v"
  vips gaussnoise "$t/n.v" 6000 4000 --mean 0 --sigma 10 --seed "$2"
  vips add "$t/rgb.v" "$t/n.v" "$t/sum.v"
  vips gaussblur "$t/sum.v" "$t/blur.v" 0.6
  vips cast "$t/blur.v" "$t/u8.v" uchar
  vips copy "$t/u8.v" "$t/srgb.v" --interpretation srgb
  vips jpegsave "$t/srgb.v" "$1" --Q 90
  rm -rf "$t"
}

make_photos() {  # dir count bases
  local dir=$1 count=$2 bases=$3 b i
  echo "making $count pictures of 6000 x 4000 in $dir ..."
  mkdir -p "$dir" "$dir.bases"
  for b in $(seq 1 "$bases"); do photo "$dir.bases/base$b.jpg" $((b * 10)); done
  for i in $(seq 1 "$count"); do
    cp "$dir.bases/base$(( (i - 1) % bases + 1 )).jpg" "$dir/$(printf 'photo-%03d.jpg' "$i")"
  done
  rm -rf "$dir.bases"
  echo "  $(du -sh "$dir" | cut -f1) in $count files"
}
