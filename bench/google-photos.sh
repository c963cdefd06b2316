#!/usr/bin/env bash
# Google Photos uploads against the sandbox over a slow link: 100 photo-like pictures of 1600
# pixels, each connection capped at CONN_KBIT with LATENCY_MS added to every call. The product's
# road is measured: `skylift-cli upload --size original` on a Google account with api = photos
# (a process of its own per run: the session check, the album list, the queue, the run), with
# [google] upload_workers = 1 and = WORKERS. Compares in one run
#   - the run with WORKERS byte uploads at once against the same run on one connection,
#   - the run against the bytes' time on the aggregate link (WORKERS x CONN_KBIT),
#   - peak memory of the two runs;
# and shows PhotosUploader alone (google_photos_driver: no process start, no check, no queue)
# beside it, for what the rest of the road costs.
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
if ! cmake --build "$BUILD" --target google_photos_driver skylift-cli skylift-sandbox sandbox_start \
  >"$BUILD/google-photos-build.log" 2>&1; then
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
oauth=${sandbox_google_oauth:?the sandbox runs no Google sign-in}
library=${sandbox_photos_library:?the sandbox runs no Photos Library}

# One run of skylift-cli in a home of its own (signed in once, outside the time): prints
# "seconds bytes uploaded peak_MB".
cli_run() {  # workers
  python3 - "$BUILD/src/cli/skylift-cli" "$work" "$oauth" "$library" "$1" <<'PY'
import os, re, subprocess, sys, time, urllib.request
cli, work, oauth, library, workers = sys.argv[1:6]
home = os.path.join(work, f"home-{workers}-{time.monotonic_ns()}")
for sub in ("config", "data", "run", "tmp"):
    os.makedirs(os.path.join(home, sub))
os.chmod(os.path.join(home, "run"), 0o700)
conf = os.path.join(home, "skylift.conf")
with open(conf, "w") as f:
    f.write(f"[google]\napi = photos\nauth_host = {oauth}\ntoken_host = {oauth}\nlibrary_host = {library}\n"
            "client_id = sandbox-google-client.apps.googleusercontent.com\nclient_secret = sandbox-google-secret\n"
            f"upload_workers = {workers}\n\n[security]\npass_phrase = bench\nkdf_rounds = 1000\n")
os.chmod(conf, 0o600)
env = dict(os.environ, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
           XDG_RUNTIME_DIR=f"{home}/run", TMPDIR=f"{home}/tmp", SKYLIFT_CONFIG=conf, LANG="C.UTF-8")
common = ["--lang", "English", "--no-browser", "--yes"]
# The sign-in: the browser's part is played here (the sandbox approves at once).
p = subprocess.Popen([cli, "accounts", "add", "--service", "google-photos", "--name", "Bench"] + common,
                     env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
for line in p.stderr:
    m = re.search(r"(http://\S+/o/oauth2/v2/auth\?\S+)", line)
    if m:
        # Follows the redirect to the loopback listener; no proxy stands between.
        urllib.request.build_opener(urllib.request.ProxyHandler({})).open(m.group(1)).read()
        break
out, err = p.communicate()
if p.returncode != 0:
    sys.exit(f"sign-in failed: {out}{err}")
files = sorted(os.path.join(work, "img", n) for n in os.listdir(os.path.join(work, "img")))
size = sum(os.path.getsize(f) for f in files)
# Output to files, so that the child stays unreaped until wait4 takes its own peak memory.
with open(f"{home}/out", "w") as o, open(f"{home}/err", "w") as e:
    start = time.monotonic()
    p = subprocess.Popen([cli, "upload", "--account", "Bench", "--album", "", "--size", "original"] + common + files,
                         env=env, stdout=o, stderr=e)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - start
out, err = open(f"{home}/out").read(), open(f"{home}/err").read()
m = re.search(r"Upload finished: (\d+) uploaded, (\d+) failed", out)
if not m or os.waitstatus_to_exitcode(status) != 0:
    sys.exit(f"the run failed ({os.waitstatus_to_exitcode(status)}): {out}{err}")
print(f"{seconds:.3f} {size} {m.group(1)} {usage.ru_maxrss / 1024:.1f}")
PY
  rm -rf "${work:?}/data/photos"
}

driver_run() {  # workers -> "seconds bytes created peak_MB"
  "$BUILD/bench/google_photos_driver" "$oauth" "$library" "$work/img" "$1"
  rm -rf "${work:?}/data/photos"
}

: >"$work/single"; : >"$work/parallel"; : >"$work/driver1"; : >"$work/driverN"
for _ in $(seq "$RUNS"); do
  cli_run 1 >>"$work/single"
  cli_run "$WORKERS" >>"$work/parallel"
  driver_run 1 >>"$work/driver1"
  driver_run "$WORKERS" >>"$work/driverN"
done

python3 - "$work" "$COUNT" "$WORKERS" "$CONN_KBIT" "$LATENCY_MS" "$RUNS" <<'PY'
import statistics, sys
work, count, workers, kbit, latency, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
def load(name):
    rows = [list(map(float, l.split())) for l in open(f"{work}/{name}") if l.strip()]
    return statistics.median(r[0] for r in rows), rows[0][1], max(r[3] for r in rows), [r[0] for r in rows]
s, p, d1, dn = load("single"), load("parallel"), load("driver1"), load("driverN")
ideal = p[1] * 8 / 1000 / (workers * kbit)
print(f"{count} pictures, {p[1] / 1e6:.1f} MB, each connection capped at {kbit} kbit/s, {latency} ms added per call, "
      f"median of {runs} run(s)")
print(f"  skylift-cli upload, one connection      : {s[0]:7.2f} s {[round(x, 2) for x in s[3]]}  peak RSS {s[2]:.1f} MB")
print(f"  skylift-cli upload, {workers} byte uploads      : {p[0]:7.2f} s {[round(x, 2) for x in p[3]]}  peak RSS {p[2]:.1f} MB")
print(f"  PhotosUploader alone, one / {workers}           : {d1[0]:7.2f} s / {dn[0]:.2f} s")
print(f"  bytes / aggregate link                  : {ideal:7.2f} s  ({workers} x {kbit} kbit/s)")
print(f"parallel / one connection   : {p[0] / s[0]:.3f}   (goal <= 0.40)")
print(f"parallel / link time        : {p[0] / ideal:.3f}   (goal <= 1.15)")
print(f"peak memory parallel / one  : {p[2] / s[2]:.3f}   (goal <= 1.5)")
print(f"uploader alone / link time  : {dn[0] / ideal:.3f}")
PY
