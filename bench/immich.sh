#!/usr/bin/env bash
# Immich uploads against the sandbox: COUNT photo-like originals of about 5 MB each (copies of
# BASES distinct pictures, each made unique by a few bytes after its end, so the server stores
# every one). Compares in one run
#   - Skylift's first run (every file new) against `curl -F` sending the same files one after
#     another to the same server (goal: at most 1.0 with WORKERS uploads at once),
#   - Skylift's second run (everything on the server already) against its first (goal: at most
#     0.05: the checksums are asked, no file byte is sent),
# each on a fresh sandbox state, for the session's road (immich_driver: the bulk check, then
# the files side by side, as the upload run hands them over) and for `skylift-cli upload`.
#   bench/immich.sh   (COUNT=200 BASES=4 WIDTH=4800 HEIGHT=3600 WORKERS=3 RUNS=1
#                      SKYLIFT_BENCH_BUILD=build/bench CMAKE_ARGS=...)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

BUILD=${SKYLIFT_BENCH_BUILD:-build/bench}
COUNT=${COUNT:-200}
BASES=${BASES:-4}
WIDTH=${WIDTH:-4800}
HEIGHT=${HEIGHT:-3600}
WORKERS=${WORKERS:-3}
RUNS=${RUNS:-1}
for tool in vips python3 curl; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYLIFT_BENCH=ON -DSKYLIFT_SANITIZE=OFF ${CMAKE_ARGS:-} >/dev/null
if ! cmake --build "$BUILD" --target immich_driver sandbox_start skylift-sandbox skylift-cli >"$BUILD/immich-build.log" 2>&1; then
  grep -E "error|FAILED" "$BUILD/immich-build.log" >&2 || true
  echo "build failed; the whole log is in $BUILD/immich-build.log" >&2
  exit 1
fi

work=$(mktemp -d)
. bench/sandbox.sh
cleanup() {
  stop_sandbox
  rm -rf "$work"
}
trap cleanup EXIT

# Photo-like content (bench/photos.sh's recipe at WIDTH x HEIGHT): colour fields of three grains,
# sensor-like noise, a slight blur.
photo() {  # out seed
  local t=$work/t
  mkdir -p "$t"
  vips perlin "$t/r.v" "$WIDTH" "$HEIGHT" --cell-size 420 --uchar --seed "$2"
  vips perlin "$t/g.v" "$WIDTH" "$HEIGHT" --cell-size 160 --uchar --seed $(($2 + 1))
  vips perlin "$t/b.v" "$WIDTH" "$HEIGHT" --cell-size 60 --uchar --seed $(($2 + 2))
  vips bandjoin "$t/r.v $t/g.v $t/b.v" "$t/rgb.v"
  vips gaussnoise "$t/n.v" "$WIDTH" "$HEIGHT" --mean 0 --sigma 10 --seed "$2"
  vips add "$t/rgb.v" "$t/n.v" "$t/sum.v"
  vips gaussblur "$t/sum.v" "$t/blur.v" 0.6
  vips cast "$t/blur.v" "$t/u8.v" uchar
  vips copy "$t/u8.v" "$t/srgb.v" --interpretation srgb
  vips jpegsave "$t/srgb.v" "$1" --Q 90
  rm -rf "$t"
}
mkdir -p "$work/img" "$work/bases"
echo "making $COUNT pictures of $WIDTH x $HEIGHT ..."
for b in $(seq 1 "$BASES"); do photo "$work/bases/base$b.jpg" $((b * 10)); done
for i in $(seq 1 "$COUNT"); do
  f=$work/img/$(printf 'photo-%03d.jpg' "$i")
  cp "$work/bases/base$(( (i - 1) % BASES + 1 )).jpg" "$f"
  printf 'skylift-bench-%06d' "$i" >>"$f"
done
cat "$work/img/"* >/dev/null
echo "  $(du -sh "$work/img" | cut -f1) in $COUNT files"
files=("$work"/img/*.jpg)

mkdir "$work/data"
key=bench-immich-key
start_sandbox "$work" --data "$work/data" --immich-api 3 --immich-key "$key"
immich=$sandbox_immich
ctl() { curl -s -X POST --data "$1" "$control" >/dev/null; }
fresh() {  # the server forgets every asset and album; the key stays
  ctl "reset=1"
  rm -rf "${work:?}/data/immich"
}
now() { date +%s.%N; }

curl_run() {  # -> seconds
  local t0 t1 f mtime
  t0=$(now)
  for f in "${files[@]}"; do
    mtime=$(date -u -r "$f" +%Y-%m-%dT%H:%M:%S.000Z)
    # Without "Expect: 100-continue", whose handshake would cost curl a wait before each body.
    curl -s -f -o /dev/null -H "x-api-key: $key" -H "Accept: application/json" -H "Expect:" \
      -F "fileCreatedAt=$mtime" -F "fileModifiedAt=$mtime" -F "filename=${f##*/}" \
      -F "assetData=@$f;type=image/jpeg" "$immich/api/assets"
  done
  t1=$(now)
  python3 -c "print($t1 - $t0)"
}

driver_run() {  # account-folder -> "seconds files sent duplicates failed"
  local t0 t1 out
  t0=$(now)
  out=$(echo "$key" | "$BUILD/bench/immich_driver" "$immich" "$1" Bench "${files[@]}")
  t1=$(now)
  echo "$(python3 -c "print($t1 - $t0)") $out"
}

cli_home() {  # folder: a configuration with a cheap key derivation, the account made
  mkdir -p "$1/cfg" "$1/data"
  printf '[security]\npass_phrase = bench pass phrase\nkdf_rounds = 1000\n' >"$1/skylift.conf"
  chmod 600 "$1/skylift.conf"
  echo "$key" | cli "$1" accounts add --service immich --name Bench --server "$immich" --key-stdin \
    >"$1/add.log" 2>&1 || { cat "$1/add.log" >&2; exit 1; }
}
cli() {  # folder args...
  local home=$1
  shift
  XDG_CONFIG_HOME=$home/cfg XDG_DATA_HOME=$home/data SKYLIFT_CONFIG=$home/skylift.conf \
    "$BUILD/src/cli/skylift-cli" "$@" --lang English --no-browser
}
cli_run() {  # folder -> seconds
  local t0 t1
  t0=$(now)
  cli "$1" upload --account Bench "${files[@]}" >"$work/cli.out" 2>&1 || { cat "$work/cli.out" >&2; exit 1; }
  t1=$(now)
  python3 -c "print($t1 - $t0)"
}

sent_bytes() { curl -s -X POST --data "service=immich&uploads=clear" "$control" | python3 -c 'import json,sys; print(json.load(sys.stdin)["fileBytes"])'; }

: >"$work/rows"
for r in $(seq "$RUNS"); do
  fresh; sent_bytes >/dev/null
  c=$(curl_run); cb=$(sent_bytes)
  fresh
  rm -rf "$work/acc$r" && mkdir -p "$work/acc$r"
  d1=$(driver_run "$work/acc$r"); d1b=$(sent_bytes)
  d2=$(driver_run "$work/acc$r"); d2b=$(sent_bytes)
  fresh
  rm -rf "$work/cli$r" && cli_home "$work/cli$r" && sent_bytes >/dev/null
  c1=$(cli_run "$work/cli$r"); c1b=$(sent_bytes)
  c2=$(cli_run "$work/cli$r"); c2b=$(sent_bytes)
  echo "$c $cb ${d1%% *} $d1b ${d2%% *} $d2b $c1 $c1b $c2 $c2b" >>"$work/rows"
  echo "  round $r: curl $c s; driver $d1 / $d2; cli $c1 / $c2 s" >&2
done

python3 - "$work/rows" "$COUNT" "$WORKERS" "$RUNS" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
count, workers, runs = sys.argv[2], sys.argv[3], sys.argv[4]
col = lambda i: statistics.median(r[i] for r in rows)
curl, curlb, d1, d1b, d2, d2b, c1, c1b, c2, c2b = (col(i) for i in range(10))
print(f"{count} originals, {curlb / 1e6:.1f} MB, sandbox API 3 on loopback, median of {runs} round(s)")
print(f"  curl -F, one after another      : {curl:7.2f} s  ({curlb / 1e6:.1f} MB of files sent)")
print(f"  session road, first run         : {d1:7.2f} s  ({d1b / 1e6:.1f} MB), {workers} at once")
print(f"  session road, second run        : {d2:7.2f} s  ({d2b / 1e6:.1f} MB)")
print(f"  skylift-cli upload, first run   : {c1:7.2f} s  ({c1b / 1e6:.1f} MB)")
print(f"  skylift-cli upload, second run  : {c2:7.2f} s  ({c2b / 1e6:.1f} MB)")
print(f"session first / curl              : {d1 / curl:.3f}   (goal <= 1.0)")
print(f"session second / first            : {d2 / d1:.3f}   (goal <= 0.05)")
print(f"cli first / curl                  : {c1 / curl:.3f}")
print(f"cli second / first                : {c2 / c1:.3f}")
PY
