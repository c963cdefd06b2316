#!/usr/bin/env bash
# Upload conversion to 1600 px against vipsthumbnail and ImageMagick, and the file test against
# file(1), on photo-like images generated here. Every figure is a ratio measured in this run:
# wall time is the median of RUNS runs (tools interleaved), memory the largest peak RSS seen.
# Then peak memory on 256-megapixel pictures (16-bit PNG, 16-bit striped TIFF, baseline JPEG)
# against `vips copy` of the same file, with our absolute peak, and what becomes of an interlaced
# 16-bit RGBA PNG of that size (decoded whole: 2 GB) under the memory budgets of machines with
# 2, 8 and 32 GB.
#
#   bench/imaging.sh            (RUNS=5, build in build/bench; SKYLIFT_BENCH_BUILD to change;
#                                LARGE=0 skips the large pictures)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SKYLIFT_BENCH_BUILD:-$ROOT/build/bench}
RUNS=${RUNS:-5}
FILES=${FILES:-10000}

for tool in vips vipsthumbnail djpeg file python3; do
  command -v "$tool" >/dev/null || { echo "imaging.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
# The real ImageMagick, not a wrapper that may stand earlier in PATH.
IM_CONVERT=/usr/bin/convert
[ -x "$IM_CONVERT" ] || { echo "imaging.sh: $IM_CONVERT is missing" >&2; exit 1; }

export CCACHE_DIR=${CCACHE_DIR:-$ROOT/.ccache}
cmake -S "$ROOT" --preset bench -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target bench_imaging -j "${JOBS:-2}" >/dev/null
DRIVER=$BUILD/bench/bench_imaging

WORK=$(mktemp -d "${TMPDIR:-/tmp}/skylift-imaging-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/img" "$WORK/out" "$WORK/tmp"

# Photo-like content: three Perlin fields of different grain as colour bands, sensor-like noise,
# a slight blur. Flat colour would flatter every decoder.
photo() {  # name width height seed
  local n=$1 w=$2 h=$3 s=$4 t="$WORK/gen"
  mkdir -p "$t"
  vips perlin "$t/r.v" "$w" "$h" --cell-size 420 --uchar --seed "$s"
  vips perlin "$t/g.v" "$w" "$h" --cell-size 160 --uchar --seed $((s + 1))
  vips perlin "$t/b.v" "$w" "$h" --cell-size 60 --uchar --seed $((s + 2))
  vips bandjoin "$t/r.v $t/g.v $t/b.v" "$t/rgb.v"
  vips gaussnoise "$t/n.v" "$w" "$h" --mean 0 --sigma 10 --seed "$s"
  vips add "$t/rgb.v" "$t/n.v" "$t/sum.v"
  vips gaussblur "$t/sum.v" "$t/blur.v" 0.6
  vips cast "$t/blur.v" "$t/u8.v" uchar
  vips copy "$t/u8.v" "$WORK/img/$n.v" --interpretation srgb
  rm -rf "$t"
}
echo "generating test images in $WORK ..."
photo p24 6000 4000 11
photo p12 4000 3000 21
photo p20 5472 3648 31
vips jpegsave "$WORK/img/p24.v" "$WORK/img/jpeg24mp.jpg" --Q 90
vips jpegsave "$WORK/img/p12.v" "$WORK/img/jpeg12mp.jpg" --Q 90
vips pngsave "$WORK/img/p20.v" "$WORK/img/png20mp.png"
vips cast "$WORK/img/p24.v" "$WORK/img/u16.v" ushort
vips linear "$WORK/img/u16.v" "$WORK/img/l16.v" 257 0
vips cast "$WORK/img/l16.v" "$WORK/img/c16.v" ushort
vips copy "$WORK/img/c16.v" "$WORK/img/tiff24mp16.tif" --interpretation rgb16
rm -f "$WORK"/img/*.v

# The file-test set: images and other files in equal share, small, under many names.
vips jpegsave "$WORK/img/jpeg12mp.jpg[shrink=8]" "$WORK/small.jpg" --Q 80
vips resize "$WORK/img/png20mp.png" "$WORK/small.png" 0.05
python3 - "$WORK" "$FILES" <<'EOF'
import os, sys
work, count = sys.argv[1], int(sys.argv[2])
d = os.path.join(work, "files"); os.makedirs(d)
jpg = open(os.path.join(work, "small.jpg"), "rb").read()
png = open(os.path.join(work, "small.png"), "rb").read()
txt = (b"Plain notes, not a picture.\n" * 40)
pdf = b"%PDF-1.4\n" + b"0" * 2000
kinds = [("jpg", jpg), ("png", png), ("txt", txt), ("pdf", pdf)]
with open(os.path.join(work, "files.txt"), "w") as lst:
    for i in range(count):
        ext, data = kinds[i % 4]
        p = os.path.join(d, "f%05d.%s" % (i, ext))
        with open(p, "wb") as f: f.write(data)
        lst.write(p + "\n")
EOF

# Large pictures: plain black, since libvips' strip buffers and libjpeg's coefficient store take
# the same room whatever the pixels hold, and such files are quick to make.
LARGE=${LARGE:-1}
if [ "$LARGE" = 1 ]; then
  mkdir -p "$WORK/large"
  echo "generating 16384 x 16384 pictures ..."
  vips black "$WORK/large/b.v" 16384 16384 --bands 3
  vips cast "$WORK/large/b.v" "$WORK/large/u16.v" ushort
  vips copy "$WORK/large/u16.v" "$WORK/large/png16.png[compression=1]" --interpretation rgb16
  vips copy "$WORK/large/u16.v" "$WORK/large/tiff16.tif[compression=deflate]" --interpretation rgb16
  vips jpegsave "$WORK/large/b.v" "$WORK/large/jpeg.jpg" --Q 90
  vips bandjoin_const "$WORK/large/u16.v" "$WORK/large/rgba16.v" 65535
  vips copy "$WORK/large/rgba16.v" "$WORK/large/il16.png[compression=1,interlace]" --interpretation rgb16
  rm -f "$WORK"/large/*.v
fi

echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK" "$RUNS" "$DRIVER" "$IM_CONVERT" <<'EOF'
import os, shutil, statistics, subprocess, sys, time

work, runs, driver, im = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
img = lambda n: os.path.join(work, "img", n)
out = os.path.join(work, "out")
env = dict(os.environ, TMPDIR=os.path.join(work, "tmp"))

def run(cmd):
    """One run of a command: (wall seconds, peak RSS in MiB, CPU seconds)."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise SystemExit("failed: " + " ".join(cmd))
    for f in os.listdir(env["TMPDIR"]):  # our converted files
        os.remove(os.path.join(env["TMPDIR"], f))
    return wall, ru.ru_maxrss / 1024.0, ru.ru_utime + ru.ru_stime

def measure(tools):
    """tools: name -> command. Interleaved runs after one warm-up each."""
    for cmd in tools.values():
        run(cmd)
    samples = {k: [] for k in tools}
    for _ in range(runs):
        for k, cmd in tools.items():
            samples[k].append(run(cmd))
    return {k: (statistics.median(s[0] for s in v), max(s[1] for s in v), statistics.median(s[2] for s in v))
            for k, v in samples.items()}

def ours(path):
    return [driver, "convert", path, "1600"]

results = []
def line(label, ratio, goal=None, ok=None):
    mark = "" if ok is None else ("  ok" if ok else "  MISSED")
    g = "" if goal is None else "  (goal %s)" % goal
    print("  %-58s %6.2f%s%s" % (label, ratio, g, mark))
    if ok is not None: results.append(ok)

for name, kind in [("jpeg24mp.jpg", "jpeg"), ("jpeg12mp.jpg", "jpeg"), ("png20mp.png", "png"), ("tiff24mp16.tif", "tiff")]:
    src = img(name)
    tools = {
        "skylift": ours(src),
        "vipsthumbnail": ["vipsthumbnail", src, "--size", "1600", "-o", os.path.join(out, "vt.jpg[Q=70]")],
        "convert": [im, src, "-resize", "1600x1600", "-quality", "70", os.path.join(out, "im.jpg")],
    }
    if name == "jpeg24mp.jpg":
        tools["djpeg 1/2"] = ["djpeg", "-scale", "1/2", "-outfile", "/dev/null", src]
    r = measure(tools)
    print("\n%s -> 1600 px, %d runs" % (name, runs))
    for k, (w, m, c) in r.items():
        print("  %-14s median %7.1f ms   cpu %7.1f ms   peak %7.1f MiB" % (k, w * 1000, c * 1000, m))
    s_w, s_m, s_c = r["skylift"]
    v_w, v_m, v_c = r["vipsthumbnail"]
    c_w, _, c_c = r["convert"]
    # CPU time is less disturbed by other work on the machine; shown beside the wall-time goals.
    line("cpu time skylift / vipsthumbnail", s_c / v_c)
    line("cpu time convert / skylift", c_c / s_c)
    if kind == "jpeg":
        line("time skylift / vipsthumbnail", s_w / v_w, "<= 0.85", s_w / v_w <= 0.85)
        line("peak memory skylift / vipsthumbnail", s_m / v_m, "<= 1.00", s_m / v_m <= 1.0)
        line("speed-up over convert -resize (convert / skylift)", c_w / s_w, ">= 4", c_w / s_w >= 4)
    else:
        line("time skylift / vipsthumbnail", s_w / v_w, "<= 1.00", s_w / v_w <= 1.0)
        line("peak memory skylift / vipsthumbnail", s_m / v_m)
        line("speed-up over convert -resize (convert / skylift)", c_w / s_w)
    if "djpeg 1/2" in r:
        d_w, _, _ = r["djpeg 1/2"]
        # Process start (about a hundred shared libraries behind libvips) and library start-up
        # are paid once by the desktop program; djpeg has neither. Both views are shown; the goal
        # is judged per conversion, timed inside one process right after a djpeg run.
        line("time skylift process / djpeg -scale 1/2 process", s_w / d_w)
        inproc, djp = [], []
        for _ in range(runs):
            o = subprocess.run([driver, "timeconvert", src, "1600", "3"], env=env, check=True,
                               capture_output=True, text=True).stdout
            inproc.append(float(o.strip()) / 1000.0)
            djp.append(run(tools["djpeg 1/2"])[0])
        i_w, d2 = statistics.median(inproc), statistics.median(djp)
        print("  %-14s median %7.1f ms   (conversion inside a running process)" % ("skylift", i_w * 1000))
        line("time skylift conversion / djpeg -scale 1/2 (decode alone)", i_w / d2, "<= 1.5", i_w / d2 <= 1.5)

start = measure({"start": [driver, "filetest", "/dev/null"]})["start"][:2]
print("\nprocess start of the driver alone (no image work): median %.1f ms, peak %.1f MiB" % (start[0] * 1000, start[1]))

lst = os.path.join(work, "files.txt")
n = sum(1 for _ in open(lst))
r = measure({"skylift": [driver, "filetest", lst], "file": ["file", "--mime-type", "-b", "-f", lst]})
print("\nfile test over %d files, %d runs" % (n, runs))
for k, (w, m, c) in r.items():
    print("  %-14s median %7.1f ms   cpu %7.1f ms   peak %7.1f MiB" % (k, w * 1000, c * 1000, m))
line("speed-up over file --mime-type (file / skylift)", r["file"][0] / r["skylift"][0])

large = os.path.join(work, "large")
if os.path.isdir(large):
    # Peak memory hardly varies between runs: one run of each.
    print("\n16384 x 16384 pictures: peak memory, one run each")
    for name, label in [("png16.png", "16-bit PNG"), ("tiff16.tif", "16-bit striped TIFF"), ("jpeg.jpg", "baseline JPEG")]:
        src = os.path.join(large, name)
        copy = run(["vips", "copy", src, os.path.join(out, "copy.jpg[Q=70]")])
        os.remove(os.path.join(out, "copy.jpg"))
        print("  %-14s %-22s peak %7.1f MiB" % ("vips copy", label, copy[1]))
        # -1 re-encodes at the picture's own size (a JPEG at size 0 would be sent undecoded).
        for size, what in [("-1", "own size"), ("1600", "1600 px")]:
            ours = run([driver, "convert", src, size])
            print("  %-14s %-22s peak %7.1f MiB" % ("skylift", label + ", " + what, ours[1]))
            line("peak memory skylift / vips copy, %s, %s" % (label, what), ours[1] / copy[1])
            line("peak memory skylift in MiB, %s, %s" % (label, what), ours[1], "< 200", ours[1] < 200)

    # Decoded whole: refused before decoding where the budget is too small, else decoded.
    src = os.path.join(large, "il16.png")
    print("\n16384 x 16384 interlaced 16-bit RGBA PNG to 1600 px (decoded whole), one run each")
    for budget, machine in [(512, "2 GB"), (2048, "8 GB"), (8192, "32 GB")]:
        t0 = time.perf_counter()
        p = subprocess.Popen([driver, "convert", src, "1600", str(budget)], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        err = p.stderr.read()
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        for f in os.listdir(env["TMPDIR"]):
            os.remove(os.path.join(env["TMPDIR"], f))
        what = "converted" if os.waitstatus_to_exitcode(status) == 0 else "refused (" + err.strip().split(": ", 2)[-1] + ")"
        print("  budget %5d MB (a %s machine): %6.1f s, peak %7.1f MiB, %s" % (budget, machine, wall, ru.ru_maxrss / 1024.0, what))

print("\n%d of %d goals met" % (sum(results), len(results)))
EOF
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
