#!/usr/bin/env bash
# Google Photos uploads against the sandbox over a slow link: 100 photo-like pictures of 1600
# pixels, each connection capped at CONN_KBIT with LATENCY_MS added to every call. Compares in
# one run
#   - the run with WORKERS byte uploads at once against the same run on one connection,
#   - the run against the bytes' time on the aggregate link (WORKERS x CONN_KBIT),
#   - peak memory of the two runs.
#   bench/google-photos.sh   (COUNT=100 BASES=4 WORKERS=3 CONN_KBIT=4000 LATENCY_MS=100 RUNS=1
#                             SKYLIFT_BENCH_BUILD=build/bench CMAKE_ARGS=...)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

BUILD=${SKYLIFT_BENCH_BUILD:-build/bench}
COUNT=${COUNT:-100}
BASES=${BASES:-4}
WORKERS=${WORKERS:-3}
CONN_KBIT=${CONN_KBIT:-4000}
LATENCY_MS=${LATENCY_MS:-100}
RUNS=${RUNS:-1}
for tool in vips python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYLIFT_BENCH=ON -DSKYLIFT_SANITIZE=OFF ${CMAKE_ARGS:-} >/dev/null
if ! cmake --build "$BUILD" --target google_photos_driver skylift-sandbox >"$BUILD/google-photos-build.log" 2>&1; then
  grep -E "error|FAILED" "$BUILD/google-photos-build.log" >&2 || true
  echo "build failed; the whole log is in $BUILD/google-photos-build.log" >&2
  exit 1
fi

work=$(mktemp -d)
. bench/sandbox.sh
. bench/photos.sh
cleanup() {
  stop_sandbox
  rm -rf "$work"
}
trap cleanup EXIT

# Photo-like pictures at 1600 pixels on the long side, as the upload run sends them after its
# conversion; copies of a few distinct ones, each a file of its own.
mkdir -p "$work/img" "$work/bases"
echo "making $COUNT pictures of 1600 pixels ..."
for b in $(seq 1 "$BASES"); do
  photo "$work/bases/big$b.jpg" $((b * 10))
  vips thumbnail "$work/bases/big$b.jpg" "$work/bases/base$b.jpg[Q=90]" 1600
  rm "$work/bases/big$b.jpg"
done
for i in $(seq 1 "$COUNT"); do
  cp "$work/bases/base$(( (i - 1) % BASES + 1 )).jpg" "$work/img/$(printf 'photo-%03d.jpg' "$i")"
done
cat "$work/img/"* >/dev/null
echo "  $(du -sh "$work/img" | cut -f1) in $COUNT files"

mkdir "$work/data"
start_sandbox "$work" --approve-all --data "$work/data" --conn-bandwidth "$CONN_KBIT" --latency "$LATENCY_MS"
json=$(head -n1 "$work/start")
oauth=$(member google_oauth "$json")
library=$(member photos_library "$json")

one_run() {  # workers -> "seconds bytes created peak_MB"
  "$BUILD/bench/google_photos_driver" "$oauth" "$library" "$work/img" "$1"
  rm -rf "${work:?}/data/photos"
}

: >"$work/single"; : >"$work/parallel"
for _ in $(seq "$RUNS"); do
  one_run 1 >>"$work/single"
  one_run "$WORKERS" >>"$work/parallel"
done

python3 - "$work" "$COUNT" "$WORKERS" "$CONN_KBIT" "$LATENCY_MS" "$RUNS" <<'PY'
import statistics, sys
work, count, workers, kbit, latency, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
def load(name):
    rows = [list(map(float, l.split())) for l in open(f"{work}/{name}") if l.strip()]
    return statistics.median(r[0] for r in rows), rows[0][1], max(r[3] for r in rows), [r[0] for r in rows]
s, p = load("single"), load("parallel")
ideal = p[1] * 8 / 1000 / (workers * kbit)
print(f"{count} pictures, {p[1] / 1e6:.1f} MB, each connection capped at {kbit} kbit/s, {latency} ms added per call, "
      f"median of {runs} run(s)")
print(f"  one connection            : {s[0]:7.2f} s {[round(x, 2) for x in s[3]]}  peak RSS {s[2]:.1f} MB")
print(f"  {workers} byte uploads at once   : {p[0]:7.2f} s {[round(x, 2) for x in p[3]]}  peak RSS {p[2]:.1f} MB")
print(f"  bytes / aggregate link    : {ideal:7.2f} s  ({workers} x {kbit} kbit/s)")
print(f"parallel / one connection   : {p[0] / s[0]:.3f}   (goal <= 0.40)")
print(f"parallel / link time        : {p[0] / ideal:.3f}   (goal <= 1.15)")
print(f"peak memory parallel / one  : {p[2] / s[2]:.3f}   (goal <= 1.5)")
PY
