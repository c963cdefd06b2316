#!/usr/bin/env bash
# Reading a hand-off file of 40,000 and of 300,000 entries, against peers that read the same
# file in the same run: Python's configparser (a full INI reader) and `grep -c` (a floor: one
# pass over the bytes, nothing kept). Times are CPU seconds (the machines are shared). The
# reading should grow linearly: the time per entry at 300k should stay near that at 40k (what
# remains is the cache holding less of a larger file), and 300k entries should read well under
# a second.
#   bench/handoff.sh            (build in build/bench; SKYLIFT_BENCH_BUILD to change)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SKYLIFT_BENCH_BUILD:-$ROOT/build/bench}
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/.ccache}
cmake -S "$ROOT" --preset bench -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target bench_handoff -j "${JOBS:-2}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 40000 300000; do
  python3 - "$work/Open_Viewer_$n.tmp" "$n" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w", newline="") as f:
    f.write(f"[VIEWER_{n}]\r\nLanguage=English\r\nColor_scheme=2\r\n[FILES]\r\n")
    for i in range(n):
        f.write(f"f{i}=/photos/trip{i % 97}/IMG_{i:06d}.jpg|{i}\r\n")
    f.write("[FILTERPRESETS]\r\nSharpen=1\r\n")
PY
done

"$BUILD/bench/bench_handoff" "$work/Open_Viewer_40000.tmp" "$work/Open_Viewer_300000.tmp" \
  --benchmark_format=json --benchmark_repetitions="${REPS:-3}" --benchmark_report_aggregates_only=true \
  >"$work/out.json"

python3 - "$work" <<'PY'
import configparser, json, resource, statistics, subprocess, sys, time
work = sys.argv[1]
ours = {}
for b in json.load(open(f"{work}/out.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        n = int(b["run_name"].rsplit("_", 1)[1].split(".")[0])
        ours[n] = b["cpu_time"] / 1000.0  # ms -> s

def cpu_seconds():
    me = resource.getrusage(resource.RUSAGE_SELF)
    kids = resource.getrusage(resource.RUSAGE_CHILDREN)
    return me.ru_utime + me.ru_stime + kids.ru_utime + kids.ru_stime

def median_time(fn, reps=3):
    times = []
    for _ in range(reps):
        t = cpu_seconds()
        fn()
        times.append(cpu_seconds() - t)
    return statistics.median(times)

def configparser_read(path):
    cp = configparser.ConfigParser(interpolation=None, strict=False)
    cp.optionxform = str
    cp.read(path, encoding="utf-8")
    assert len(cp["FILES"]) > 0

for n in sorted(ours):
    path = f"{work}/Open_Viewer_{n}.tmp"
    py = median_time(lambda: configparser_read(path))
    grep = median_time(lambda: subprocess.run(["grep", "-c", "=", path], check=True, stdout=subprocess.DEVNULL))
    print(f"hand-off file, {n:>6} entries: skylift {ours[n]:.3f} s   configparser {py:.3f} s   grep -c {grep:.3f} s"
          f"   ratio to configparser {ours[n] / py:.2f}   to grep -c {ours[n] / grep:.1f}")
small, large = min(ours), max(ours)
growth = (ours[large] / large) / (ours[small] / small)
print(f"time per entry {large // 1000}k / {small // 1000}k: {growth:.2f}  (linear reading: near 1)")
PY
