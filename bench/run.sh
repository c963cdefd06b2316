#!/usr/bin/env bash
# The upload run end to end: COUNT photo-like 24-megapixel JPEGs reduced to 1600 pixels and
# sent to Flickr on the local sandbox. In one run it measures converting them all alone,
# uploading the converted files alone, and the whole run with the next file prepared while one
# is sent (and without, for comparison), then prints run / max(convert alone, upload alone).
# The goal for the run with preparation ahead is at most 1.15.
# Figures are medians of RUNS process runs.
#   bench/run.sh              (COUNT=100 BASES=4 SIZE=1600 RUNS=3; build in build/bench, SKYLIFT_BENCH_BUILD to change)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SKYLIFT_BENCH_BUILD:-$ROOT/build/bench}
COUNT=${COUNT:-100}
BASES=${BASES:-4}
SIZE=${SIZE:-1600}
RUNS=${RUNS:-3}
for tool in vips curl python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/.ccache}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYLIFT_BENCH=ON \
  -DSKYLIFT_TESTS=OFF -DSKYLIFT_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target bench_run skylift-sandbox -j "${JOBS:-2}" >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/skylift-run-bench.XXXXXX")
sandbox_pid=
cleanup() {
  if [ -n "$sandbox_pid" ]; then kill "$sandbox_pid" 2>/dev/null || true; wait "$sandbox_pid" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/img" "$WORK/tmp" "$WORK/data"

# Photo-like content: three Perlin fields of different grain as colour bands, sensor-like noise
# and a slight blur; a few distinct pictures, copied to COUNT files.
photo() {  # out seed
  local t="$WORK/gen"
  mkdir -p "$t"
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
echo "making $COUNT pictures of 6000 x 4000 in $WORK ..."
for b in $(seq 1 "$BASES"); do photo "$WORK/base$b.jpg" $((b * 10)); done
for i in $(seq 1 "$COUNT"); do
  cp "$WORK/base$(( (i - 1) % BASES + 1 )).jpg" "$WORK/img/$(printf 'photo-%03d.jpg' "$i")"
done
echo "  $(du -sh "$WORK/img" | cut -f1) in $COUNT files"

"$BUILD/src/sandbox/skylift-sandbox" --data "$WORK/data" >"$WORK/start" 2>"$WORK/sandbox.err" &
sandbox_pid=$!
for _ in $(seq 300); do [ -s "$WORK/start" ] && break; sleep 0.1; done
json=$(head -n1 "$WORK/start")
member() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" <<<"$2"; }
flickr=$(member flickr "$json")
upload=$(member flickr_upload "$json")
control=$(member control "$json")
[ -n "$flickr" ] && [ -n "$upload" ] || { echo "sandbox did not start: $(cat "$WORK/sandbox.err")" >&2; exit 1; }
token=$(member token "$(curl -s -d grant=write "$control")")

export SKYLIFT_BENCH_IMAGES="$WORK/img" SKYLIFT_BENCH_FLICKR="$flickr" SKYLIFT_BENCH_UPLOAD="$upload"
export SKYLIFT_BENCH_TOKEN="$token" SKYLIFT_BENCH_SIZE="$SIZE" TMPDIR="$WORK/tmp"
export SKYLIFT_BENCH_ACCOUNTS="$WORK/accounts.dat"
echo "measuring, $RUNS times: convert alone, upload alone, run with and without preparing ahead ..."
for r in $(seq 1 "$RUNS"); do
  "$BUILD/bench/bench_run" --benchmark_format=json >"$WORK/bench$r.json"
done
python3 - "$COUNT" "$WORK"/bench*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[2:]:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"{b['name']}: {b.get('error_message')}")
        times.setdefault(b["name"].split("/")[0], []).append(b["real_time"])  # seconds
t = {k: statistics.median(v) for k, v in times.items()}
n = int(sys.argv[1])
conv, upl = t["BM_ConvertAlone"], t["BM_UploadAlone"]
ahead, plain = t["BM_RunPrepareAhead"], t["BM_RunOneByOne"]
print(f"{n} files: convert alone {conv:.2f} s, upload alone {upl:.2f} s, "
      f"run with preparing ahead {ahead:.2f} s, run one by one {plain:.2f} s")
print(f"run / max(convert alone, upload alone): with preparing ahead {ahead / max(conv, upl):.3f} "
      f"(goal: at most 1.15), one by one {plain / max(conv, upl):.3f}")
print(f"run one by one / (convert alone + upload alone): {plain / (conv + upl):.3f}")
PY
leftover=$(find "$WORK/tmp" -type f | wc -l)
[ "$leftover" -eq 0 ] || echo "warning: $leftover temporary files left in TMPDIR" >&2
