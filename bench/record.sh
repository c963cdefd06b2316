#!/usr/bin/env bash
# The upload record's look-ups against sha256sum over the same files, in one run. CPU seconds
# (user + system; the machines are shared), medians of REPS rounds.
#
# 1. FILES small files (FILE_KB each) already on record; a re-run looks up every one of them:
#    - nothing changed: known by path, size and time, nothing is hashed (goal: at most 0.10 of
#      sha256sum over the files);
#    - every file renamed and moved to another folder: each is hashed once and found by content
#      (goal: at most 1.2 of sha256sum).
# 2. Look-ups in a record of 1,000,000 made-up uploads against one of 1,000, by path and by
#    content (goal: within 2x): a folder's files recorded together and looked up again (what a
#    re-run does), and look-ups scattered at random over the whole record (the worst case, where
#    each look-up lands on pages of its own and the memory behind them is what grows).
#
#   bench/record.sh            (build in build/bench; SKYLIFT_BENCH_BUILD to change)
#   FILES=10000 FILE_KB=32 REPS=3 ENTRIES=1000000 PROBES=20000 bench/record.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SKYLIFT_BENCH_BUILD:-$ROOT/build/bench}
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/.ccache}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYLIFT_BENCH=ON \
  -DSKYLIFT_TESTS=OFF -DSKYLIFT_SANITIZE=OFF -DSKYLIFT_GUI=OFF >/dev/null
cmake --build "$BUILD" --target bench_record -j "${JOBS:-2}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
BENCH="$BUILD/bench/bench_record" python3 - "$work" <<'PY'
import json, os, random, resource, shutil, statistics, subprocess, sys

work = sys.argv[1]
bench = os.environ["BENCH"]
files = int(os.environ.get("FILES", "10000"))
file_kb = int(os.environ.get("FILE_KB", "32"))
reps = int(os.environ.get("REPS", "3"))
entries = int(os.environ.get("ENTRIES", "1000000"))
probes = int(os.environ.get("PROBES", "20000"))

def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

def run(*args):
    out = subprocess.run([bench, *args], check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])

# The files: random bytes (a photo's bytes are as good as random to a hash), 100 to a folder.
rng = random.Random(7)
original = os.path.join(work, "pictures")
for i in range(files):
    folder = os.path.join(original, f"day{i // 100:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"IMG_{i:05d}.jpg"), "wb") as f:
        f.write(rng.randbytes(file_kb * 1024))
renamed = os.path.join(work, "sorted")
pairs = []
for root, _, names in os.walk(original):
    for n in names:
        src = os.path.join(root, n)
        pairs.append((src, os.path.join(renamed, os.path.basename(root) + "-" + n.replace("IMG_", "holiday-"))))
os.makedirs(renamed, exist_ok=True)

pristine = os.path.join(work, "pristine.db")
run("record", original, pristine)
db = os.path.join(work, "run.db")

def fresh_record():
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(db + suffix):
            os.remove(db + suffix)
    shutil.copyfile(pristine, db)

def sha256sum(folder):
    paths = sorted(os.path.join(r, n) for r, _, ns in os.walk(folder) for n in ns)
    before = children_cpu()
    subprocess.run(["sha256sum", "--", *paths], check=True, stdout=subprocess.DEVNULL)
    return children_cpu() - before

sha256sum(original)  # the page cache holds the files for every step alike
rounds = {"sha256sum": [], "unchanged": [], "renamed": []}
for _ in range(reps):
    rounds["sha256sum"].append(sha256sum(original))
    fresh_record()
    r = run("lookup", original, db)
    assert r["same_path"] == files, r
    rounds["unchanged"].append(r["cpu"])
    for src, dst in pairs:
        os.rename(src, dst)
    fresh_record()
    r = run("lookup", renamed, db)
    assert r["same_content"] == files, r
    rounds["renamed"].append(r["cpu"])
    for src, dst in pairs:
        os.rename(dst, src)
med = {k: statistics.median(v) for k, v in rounds.items()}
print(f"{files} files of {file_kb} KiB already on record, CPU seconds (median of {reps}):")
print(f"  sha256sum over the files          {med['sha256sum']:.3f}")
print(f"  re-run look-up, nothing changed   {med['unchanged']:.3f}")
print(f"  re-run look-up, every file renamed {med['renamed']:.3f}")
print(f"ratio nothing changed / sha256sum: {med['unchanged'] / med['sha256sum']:.3f}  (goal: at most 0.10)")
print(f"ratio renamed / sha256sum:         {med['renamed'] / med['sha256sum']:.3f}  (goal: at most 1.2)")

figures = {}
for n in (1000, entries):
    path = os.path.join(work, f"made-up-{n}.db")
    run("fill", path, str(n))
    results = [run("probe", path, str(n), str(probes)) for _ in range(reps)]
    figures[n] = {k: statistics.median(r[k] for r in results)
                  for k in ("ns_by_path", "ns_by_content", "ns_folder_by_path", "ns_folder_by_content")}
    figures[n]["mb"] = os.path.getsize(path) / 1e6
small, large = 1000, entries
print(f"CPU per look-up in microseconds (median of {reps}; {probes} look-ups each):")
print("                          by path   by content   folder by path   folder by content")
for n in (small, large):
    f = figures[n]
    print(f"record of {n:>8} ({f['mb']:6.1f} MB) {f['ns_by_path'] / 1000:7.2f}   {f['ns_by_content'] / 1000:9.2f}"
          f"   {f['ns_folder_by_path'] / 1000:14.2f}   {f['ns_folder_by_content'] / 1000:17.2f}")
for key, what in (("ns_folder_by_path", "a folder run again, by path"),
                  ("ns_folder_by_content", "a folder run again, by content"),
                  ("ns_by_path", "scattered over the record, by path"),
                  ("ns_by_content", "scattered over the record, by content")):
    print(f"look-up {large // 1000}k / {small // 1000}k, {what}: {figures[large][key] / figures[small][key]:.2f}"
          f"  (goal: within 2)")
PY
