#!/usr/bin/env bash
# Time per item of adding 10k, 100k and 1M files with duplicate names to the queue (answers
# "save both" and "skip" in turn, no disk touched), and the ratio of the 1M figure to the 10k
# one. An index-based queue keeps the ratio low; the goal is at most 2.
#   bench/queue.sh            (build in build/bench; SKYLIFT_BENCH_BUILD to change)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SKYLIFT_BENCH_BUILD:-$ROOT/build/bench}
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/.ccache}
cmake -S "$ROOT" --preset bench -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target bench_queue -j "${JOBS:-2}" >/dev/null

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$BUILD/bench/bench_queue" --benchmark_format=json --benchmark_repetitions="${REPS:-3}" \
  --benchmark_report_aggregates_only=true >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
per_item = {}
for b in runs:
    if b.get("aggregate_name") != "median":
        continue
    n = int(b["run_name"].split("/")[-1])
    per_item[n] = 1e9 / b["items_per_second"]  # ns of CPU time per added file
for n in sorted(per_item):
    print(f"queue add, {n:>8} files: {per_item[n]:8.1f} ns per file")
ratio = per_item[1000000] / per_item[10000]
print(f"per-file time 1M / 10k: {ratio:.2f}  (goal: at most 2)")
PY
