#!/usr/bin/env bash
# The window's upload run against `skylift-cli upload`: COUNT photo-like 24-megapixel JPEGs (the
# pictures of bench/run.sh) reduced to SIZE pixels and sent with the same jobs setting to the same
# album of one Flickr account on the local sandbox. In one run, RUNS rounds, the two taking turns
# (the order swaps every round, so that a change in the machine's load falls on both); medians.
#   window: a real MainWindow on the offscreen platform (bench_window_run), timed from
#     StartUpload() to uploadFinished; the longest gap between ticks of a 10 ms timer meanwhile;
#   terminal: `skylift-cli upload --album ALBUM --size SIZE --jobs RUN_JOBS FOLDER`, the whole
#     process (wall time; its start, key derivation and adding included).
# Both use the account, configuration and settings made here with skylift-cli (accounts add,
# options --size --jobs, which the window reads). After each run the sandbox must hold COUNT new
# photos; they are removed before the next run.
# Goal: window / terminal at most 1.05.
#   bench/window-run.sh [COUNT]   (COUNT=100 BASES=4 SIZE=1600 RUNS=3 RUN_JOBS=0 ALBUM=Holidays;
#                                  build in build/bench, SKYLIFT_BENCH_BUILD to change)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SKYLIFT_BENCH_BUILD:-$ROOT/build/bench}
COUNT=${1:-${COUNT:-100}}
BASES=${BASES:-4}
SIZE=${SIZE:-1600}
RUNS=${RUNS:-3}
RUN_JOBS=${RUN_JOBS:-0}
ALBUM=${ALBUM:-Holidays}  # every sandbox user starts with it
for tool in vips python3; do
  command -v "$tool" >/dev/null || { echo "window-run.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/.ccache}
cmake -S "$ROOT" --preset bench -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target bench_window_run skylift-cli skylift-sandbox sandbox_start -j "${JOBS:-2}" >/dev/null
CLI=$BUILD/src/cli/skylift-cli

WORK=$(mktemp -d "${TMPDIR:-/tmp}/skylift-window-run.XXXXXX")
. "$ROOT/bench/sandbox.sh"
cleanup() {
  stop_sandbox
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/tmp" "$WORK/data" "$WORK/home/config" "$WORK/home/data" "$WORK/home/run"
chmod 700 "$WORK/home/run"

. "$ROOT/bench/photos.sh"
make_photos "$WORK/img" "$COUNT" "$BASES"

# Browser authorisations approved at once: `accounts add --yes` needs nobody.
start_sandbox "$WORK" --approve-all --data "$WORK/data"

# A home of its own for both programs: configuration, settings, pass phrase, account file.
export XDG_CONFIG_HOME="$WORK/home/config" XDG_DATA_HOME="$WORK/home/data" XDG_CACHE_HOME="$WORK/home/cache" XDG_RUNTIME_DIR="$WORK/home/run"
export SKYLIFT_CONFIG="$WORK/home/skylift.conf" TMPDIR="$WORK/tmp" QT_QPA_PLATFORM=offscreen
(umask 077 && printf '[flickr]\nhost = %s\nupload_host = %s\napi_key = sandbox-flickr-key\nsecret = sandbox-flickr-secret\n' \
  "$flickr" "$upload" >"$SKYLIFT_CONFIG")
"$CLI" accounts add --service flickr --name bench --yes --no-browser >"$WORK/add.out" 2>&1 ||
  { cat "$WORK/add.out" >&2; exit 1; }
"$CLI" options --size "$SIZE" --jobs "$RUN_JOBS" >"$WORK/options.out"

# Runs a command with its output to OUT and writes "wall_s cpu_s" (the child's, every thread) to
# TIMES. False when it fails.
timed() {  # out times command...
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
out, times, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(out, "w") as f:
    t = time.perf_counter()
    rc = subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT).returncode
    wall = time.perf_counter() - t
u = resource.getrusage(resource.RUSAGE_CHILDREN)
open(times, "w").write(f"{wall:.4f} {u.ru_utime + u.ru_stime:.4f}\n")
sys.exit(rc)
PY
}
# What the sandbox stored for the run just done: must be COUNT photos; then removed.
stored() {  # label
  local n
  n=$(find "$WORK/data" -type f | wc -l)
  find "$WORK/data" -type f -delete
  if [ "$n" -ne "$COUNT" ]; then
    echo "$1: the sandbox stored $n photos, not $COUNT; output:" >&2
    cat "$WORK/$1.out" >&2
    exit 1
  fi
}
window() {
  timed "$WORK/window.$r.out" "$WORK/window.$r.times" "$BUILD/bench/bench_window_run" "$WORK/img" "$ALBUM" ||
    { cat "$WORK/window.$r.out" >&2; exit 1; }
  stored "window.$r"
}
terminal() {
  timed "$WORK/cli.$r.out" "$WORK/cli.$r.times" "$CLI" upload --album "$ALBUM" --size "$SIZE" --jobs "$RUN_JOBS" \
    --yes --no-browser "$WORK/img" || { cat "$WORK/cli.$r.out" >&2; exit 1; }
  stored "cli.$r"
}

echo "measuring, $RUNS rounds; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The terminal tool's fixed cost, which its timing holds and the window's does not: its start,
# key derivation and account file (`accounts list`).
for r in $(seq 1 "$RUNS"); do timed "$WORK/start.$r.out" "$WORK/start.$r.times" "$CLI" accounts list; done
for r in $(seq 1 "$RUNS"); do
  if [ $((r % 2)) -eq 1 ]; then window; terminal; else terminal; window; fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$COUNT" "$RUNS" "$ALBUM" "$(nproc)" "$WORK" <<'PY'
import os, re, statistics, sys
n, runs, album, cores, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
def times(label, r):
    return [float(x) for x in open(os.path.join(work, f"{label}.{r}.times")).read().split()]
win, cli = [], []
for r in range(1, runs + 1):
    text = open(os.path.join(work, f"window.{r}.out")).read()
    m = re.search(r"^RESULT (.*)$", text, re.M)
    if not m:
        sys.exit(f"window round {r}: no RESULT line\n{text}")
    res = {k: float(v) for k, v in (kv.split("=") for kv in m.group(1).split())}
    res["process_s"], _ = times("window", r)
    win.append(res)
    wall, cpu = times("cli", r)
    out = open(os.path.join(work, f"cli.{r}.out")).read()
    if f"{n} uploaded, 0 failed" not in out:
        sys.exit(f"skylift-cli round {r} did not send every file:\n{out}")
    cli.append({"wall_s": wall, "cpu_s": cpu})
med = lambda rows, key: statistics.median(x[key] for x in rows)
rounds = lambda rows, key, div=1: ", ".join(f"{x[key] / div:.2f}" for x in rows)
jobs = int(win[0]["jobs"])
w_s, c_s = med(win, "window_ms") / 1000, med(cli, "wall_s")
size = int(win[0]["size"])
size = {0: "the original size", -1: "the original size, re-encoded"}.get(size, f"{size} pixels")
print(f"{n} files at {size}, jobs setting {jobs}"
      f"{f' (one per core: {cores})' if jobs == 0 else ''}, album \"{album}\"; medians of {runs} rounds")
print(f"  window, StartUpload to uploadFinished       {w_s:7.2f} s wall {med(win, 'cpu_s'):7.2f} s cpu"
      f"   (rounds: {rounds(win, 'window_ms', 1000)})")
print(f"  skylift-cli upload, whole process          {c_s:7.2f} s wall {med(cli, 'cpu_s'):7.2f} s cpu"
      f"   (rounds: {rounds(cli, 'wall_s')})")
print(f"  window program, whole process              {med(win, 'process_s'):7.2f} s wall"
      "   (start, account file, adding, run)")
start_s = statistics.median(times("start", r)[0] for r in range(1, runs + 1))
print(f"  skylift-cli accounts list (its start alone) {start_s:7.2f} s wall")
mid = sorted(range(runs), key=lambda i: win[i]["window_ms"])[runs // 2]
print(f"  user-interface thread in the window's median round: {win[mid]['events']:.0f} events, "
      f"{win[mid]['ui_ms']:.0f} ms in them; the costliest:")
text = open(os.path.join(work, f"window.{mid + 1}.out")).read()
print("".join(l + "\n" for l in text.splitlines() if l.startswith("    ")), end="")
gap = med(win, "gap_ms")
print(f"longest gap between ticks of a 10 ms timer during the window's run: {gap:.1f} ms "
      f"(worst round {max(x['gap_ms'] for x in win):.1f} ms)")
ratio = w_s / c_s
print(f"window / skylift-cli (wall):  {ratio:.3f}  (goal: at most 1.05)")
print(f"  the same without the terminal tool's start: {w_s / (c_s - start_s):.3f}; "
      f"both whole processes: {med(win, 'process_s') / c_s:.3f}")
print(f"RESULT window_cli_ratio={ratio:.3f} window_s={w_s:.2f} cli_s={c_s:.2f} gap_ms={gap:.1f} files={n}")
PY
leftover=$(find "$WORK/tmp" -type f | wc -l)
[ "$leftover" -eq 0 ] || echo "warning: $leftover temporary files left in TMPDIR" >&2
