#!/usr/bin/env bash
# The upload run end to end: COUNT photo-like 24-megapixel JPEGs reduced to 1600 pixels and
# sent to Flickr on the local sandbox. In one run, each step in a process of its own (so that
# peak memory can be compared), RUNS times, medians printed:
#   fast link (loopback): converting them all one at a time, and on the run's pool; uploading the
#     converted files alone; the run converting each file in its turn, with one job (the next
#     file prepared while one is sent) and with the pool (RUN_JOBS, default one per core);
#   slow link (sandbox --bandwidth LINK_KBIT, default 20000 = 20 Mbit/s): uploading alone and the
#     run with the pool.
# Ratios and goals: pool run / one-job run at most 0.65 (2 cores); slow-link run /
# max(conversions on the pool, uploads alone on that link) at most 1.1; peak memory of the pool
# run / the one-job run at most 1.5. CPU time (all threads) is printed beside wall time: the
# machine may be shared, and CPU time shows whether the work itself changed.
#   bench/run.sh     (COUNT=100 BASES=4 SIZE=1600 RUNS=3 RUN_JOBS=0 LINK_KBIT=20000; build in
#                     build/bench, SKYLIFT_BENCH_BUILD to change; VIPS_CONCURRENCY passes to libvips)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SKYLIFT_BENCH_BUILD:-$ROOT/build/bench}
COUNT=${COUNT:-100}
BASES=${BASES:-4}
SIZE=${SIZE:-1600}
RUNS=${RUNS:-3}
RUN_JOBS=${RUN_JOBS:-0}
LINK_KBIT=${LINK_KBIT:-20000}
for tool in vips curl python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/.ccache}
cmake -S "$ROOT" --preset bench -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target bench_run skylift-sandbox sandbox_start -j "${JOBS:-2}" >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/skylift-run-bench.XXXXXX")
. "$ROOT/bench/sandbox.sh"
cleanup() {
  stop_sandbox
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/img" "$WORK/tmp" "$WORK/data"

. "$ROOT/bench/photos.sh"
make_photos "$WORK/img" "$COUNT" "$BASES"

start_sandbox "$WORK" --data "$WORK/data"
token=$(member token "$(curl -s -d grant=write "$control")")

export SKYLIFT_BENCH_IMAGES="$WORK/img" SKYLIFT_BENCH_FLICKR="$flickr" SKYLIFT_BENCH_UPLOAD="$upload"
export SKYLIFT_BENCH_TOKEN="$token" SKYLIFT_BENCH_SIZE="$SIZE" SKYLIFT_BENCH_JOBS="$RUN_JOBS" TMPDIR="$WORK/tmp"
export SKYLIFT_BENCH_ACCOUNTS="$WORK/accounts.dat"
link() { curl -s -d "bandwidth=$1" -d latency=0 "$control" >/dev/null; }
step() {  # label benchmark
  find "$WORK/data" -type f -delete  # what earlier steps sent; the sandbox only lists it
  "$BUILD/bench/bench_run" --benchmark_filter="^$2/" --benchmark_format=json >"$WORK/$1.$r.json"
}
echo "measuring, $RUNS times, one process a step; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq 1 "$RUNS"); do
  link 0
  step convert_alone BM_ConvertAlone
  step convert_pool BM_ConvertPool
  step upload_alone BM_UploadAlone
  step run_one_by_one BM_RunOneByOne
  step run_one_job BM_RunOneJob
  step run_pool BM_RunPool
  link "$LINK_KBIT"
  step slow_upload_alone BM_UploadAlone
  step slow_run_pool BM_RunPool
  link 0
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$COUNT" "$LINK_KBIT" "$WORK" <<'PY'
import glob, json, os, statistics, sys
n, kbit, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
m = {}
for path in glob.glob(os.path.join(work, "*.json")):
    label = os.path.basename(path).split(".")[0]
    for b in json.load(open(path))["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"{label}: {b.get('error_message')}")
        m.setdefault(label, []).append((b["real_time"], b["cpu_s"], b["peak_rss_mb"], b.get("jobs", 0)))
med = {k: tuple(statistics.median(x[i] for x in v) for i in range(4)) for k, v in m.items()}
def line(label, text):
    wall, cpu, rss, _ = med[label]
    print(f"  {text:<44} {wall:7.2f} s wall {cpu:7.2f} s cpu {rss:6.0f} MB peak")
jobs = int(med["run_pool"][3])
print(f"{n} files, pool of {jobs} jobs; medians of {len(m['run_pool'])} runs")
print("fast link:")
line("convert_alone", "convert, one file at a time")
line("convert_pool", "convert on the pool")
line("upload_alone", "upload alone")
line("run_one_by_one", "run, each file converted in its turn")
line("run_one_job", "run, one job (next file prepared ahead)")
line("run_pool", f"run, pool of {jobs}")
print(f"slow link ({kbit / 1000:g} Mbit/s):")
line("slow_upload_alone", "upload alone")
line("slow_run_pool", f"run, pool of {jobs}")
w = {k: v[0] for k, v in med.items()}
r1 = w["run_pool"] / w["run_one_job"]
r2 = w["slow_run_pool"] / max(w["convert_pool"], w["slow_upload_alone"])
r3 = med["run_pool"][2] / med["run_one_job"][2]
print(f"pool run / one-job run (wall):                         {r1:.3f}  (goal: at most 0.65)")
print(f"  the same in CPU time:                                {med['run_pool'][1] / med['run_one_job'][1]:.3f}")
print(f"slow link: run / max(convert on pool, upload alone):   {r2:.3f}  (goal: at most 1.1)")
print(f"peak memory: pool run / one-job run:                   {r3:.3f}  (goal: at most 1.5)")
print(f"fast link: one-job run / max(convert alone, upload alone): "
      f"{w['run_one_job'] / max(w['convert_alone'], w['upload_alone']):.3f}")
PY
leftover=$(find "$WORK/tmp" -type f | wc -l)
[ "$leftover" -eq 0 ] || echo "warning: $leftover temporary files left in TMPDIR" >&2
