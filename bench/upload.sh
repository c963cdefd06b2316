#!/usr/bin/env bash
# Uploads a generated file to the sandbox with Skylift's upload path and with `curl -F`, in one
# run, and prints throughput ratios and peak memory.
#   bench/upload.sh            (SIZE_MB=1024 RUNS=3 SKYLIFT_BENCH_BUILD=build/bench CMAKE_ARGS=...)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

BUILD=${SKYLIFT_BENCH_BUILD:-build/bench}
SIZE_MB=${SIZE_MB:-1024}
RUNS=${RUNS:-3}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
# shellcheck disable=SC2086
cmake -S . --preset bench -B "$BUILD" ${CMAKE_ARGS:-} >/dev/null
if ! cmake --build "$BUILD" --target upload_bench skylift-sandbox sandbox_start >"$BUILD/upload-build.log" 2>&1; then
  grep -E "error|FAILED" "$BUILD/upload-build.log" >&2 || true
  echo "build failed; the whole log is in $BUILD/upload-build.log" >&2
  exit 1
fi

work=$(mktemp -d)
. bench/sandbox.sh
cleanup() {
  stop_sandbox
  rm -rf "$work"
}
trap cleanup EXIT

# A sparse file: no disk space, read back as zeros. Read once first, so that no contender pays
# for filling the page cache.
truncate -s "${SIZE_MB}M" "$work/photo.jpg"
cat "$work/photo.jpg" >/dev/null
mkdir "$work/data"
start_sandbox "$work" --data "$work/data"
token=$(member token "$(curl -s -d grant=write "$control")")

export SKYLIFT_BENCH_FILE="$work/photo.jpg" SKYLIFT_BENCH_FLICKR="$flickr" SKYLIFT_BENCH_UPLOAD="$upload" SKYLIFT_BENCH_TOKEN="$token"

# One benchmark in its own process; prints "MB/s peak_rss_MB cpu_seconds".
ours() {
  "$BUILD/bench/upload_bench" --benchmark_filter="^$1/" --benchmark_format=json >"$work/bench.json"
  python3 - "$work/bench.json" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit(f"{b['name']}: {b.get('error_message')}")
print(b["bytes_per_second"] / 1e6, b["peak_rss_MB"], b["cpu_time"] / 1000)
PY
}
# curl -F to the same endpoint; prints "MB/s peak_rss_MB cpu_seconds".
theirs() {
  /usr/bin/time -f '%M %U %S' -o "$work/curl.res" \
    curl -s -o /dev/null -w '%{size_upload} %{time_total}\n' -F "photo=@$work/photo.jpg" "$upload/services/upload/" >"$work/curl.out"
  read -r mem user sys <"$work/curl.res"
  awk -v mem="$mem" -v user="$user" -v sys="$sys" '{ printf "%f %f %f\n", $1 / $2 / 1e6, mem / 1024, user + sys }' "$work/curl.out"
}

: >"$work/drained"; : >"$work/curl"; : >"$work/full"
for i in $(seq "$RUNS"); do
  ours BM_UploadBodyDrained >>"$work/drained"
  theirs >>"$work/curl"
  ours BM_FlickrUploadFile >>"$work/full"
  rm -rf "${work:?}/data/"*
done

python3 - "$work" "$SIZE_MB" "$RUNS" <<'PY'
import statistics, sys
work, size, runs = sys.argv[1], sys.argv[2], sys.argv[3]
def load(name):
    rows = [list(map(float, l.split())) for l in open(f"{work}/{name}") if l.strip()]
    return (statistics.median(r[0] for r in rows), max(r[1] for r in rows), [round(r[0]) for r in rows],
            statistics.median(r[2] for r in rows))
d, c, f = load("drained"), load("curl"), load("full")
print(f"upload of a {size} MB file to the sandbox, median of {runs} runs each (MB/s per run in brackets)")
print(f"  skylift body, drained by the server : {d[0]:8.1f} MB/s {d[2]}  client CPU {d[3]:.2f} s  peak RSS {d[1]:.1f} MB")
print(f"  curl -F photo=@FILE, drained        : {c[0]:8.1f} MB/s {c[2]}  client CPU {c[3]:.2f} s  peak RSS {c[1]:.1f} MB")
print(f"  skylift full upload, stored         : {f[0]:8.1f} MB/s {f[2]}  client CPU {f[3]:.2f} s  peak RSS {f[1]:.1f} MB")
print(f"throughput ratio skylift/curl         : {d[0] / c[0]:.3f}   (goal >= 0.9)")
print(f"client CPU ratio curl/skylift         : {c[3] / d[3]:.3f}   (above 1: skylift spends less)")
print(f"full upload vs curl (server stores it): {f[0] / c[0]:.3f}")
print(f"client peak RSS                       : {max(d[1], f[1]):.1f} MB   (goal < 64 MB)")
PY
