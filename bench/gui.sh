#!/usr/bin/env bash
# The window's figures in one run: a tree of 100,000 small image files added to the window's
# queue (longest event-loop stall, total against the core alone), and the window's first frame
# against the start of `skylift-cli accounts list` (both derive the account file's key).
#   bench/gui.sh [FILES]      (build in build/bench; SKYLIFT_BENCH_BUILD to change)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SKYLIFT_BENCH_BUILD:-$ROOT/build/bench}
FILES=${1:-100000}
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/.ccache}
cmake -S "$ROOT" --preset bench -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target bench_window skylift-cli -j "${JOBS:-2}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/home/cfg" "$work/home/data" "$work/home/cache" "$work/home/run"
chmod 700 "$work/home/run"
# A 1 x 1 PNG, copied into 100 folders of FILES/100 each.
convert -size 1x1 xc:'#3366cc' "$work/one.png"
python3 - "$work/tree" "$work/one.png" "$FILES" <<'PY'
import os, shutil, sys
root, src, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(src, "rb").read()
per = max(1, n // 100)
for i in range(n):
    d = os.path.join(root, f"d{i // per:03d}")
    if i % per == 0:
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"p{i:06d}.png"), "wb") as f:
        f.write(data)
PY
export XDG_CONFIG_HOME="$work/home/cfg" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/home/run"
export SKYLIFT_CONFIG="$work/home/none.conf" SKYLIFT_BENCH_HOME="$work/home" QT_QPA_PLATFORM=offscreen
out=$("$BUILD/bench/bench_window" "$work/tree" 2>/dev/null)
echo "$out" | grep -v '^RESULT'
frame=$(echo "$out" | sed -n 's/^RESULT first_frame_ms=//p')
# The terminal tool's whole start, key derivation included, three times; the median.
cli_ms=$(python3 - "$BUILD/src/cli/skylift-cli" <<'PY'
import subprocess, sys, time
times = []
for _ in range(3):
    t = time.perf_counter()
    subprocess.run([sys.argv[1], "accounts", "list"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append((time.perf_counter() - t) * 1000)
print(f"{sorted(times)[1]:.1f}")
PY
)
python3 - "$frame" "$cli_ms" <<'PY'
import sys
frame, cli = float(sys.argv[1]), float(sys.argv[2])
print(f"first frame {frame:.1f} ms vs skylift-cli accounts list {cli:.1f} ms: ratio {frame / cli:.2f} "
      "(below 1: the key derivation does not hold the first frame)")
PY
