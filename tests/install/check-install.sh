#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks the layout and the desktop files, then moves
# the prefix elsewhere and runs the installed programs from there, away from the build folder.
# usage: check-install.sh BUILD_DIR VERSION APPSTREAM_ID SOURCE_DIR
set -euo pipefail
build=$1 version=$2 appid=$3 source=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/first" >/dev/null
p=$scratch/first
expected=(
  bin/skylift bin/skylift-cli bin/skylift-sandbox
  share/skylift/lang/English.lng share/skylift/lang/German.lng share/skylift/help/english/sky-lift.html
  share/skylift/samples/meadow-1200x800.jpg
  share/applications/skylift.desktop
  "share/metainfo/$appid.metainfo.xml"
  share/icons/hicolor/scalable/apps/skylift.svg
  share/man/man1/skylift.1 share/man/man1/skylift-cli.1 share/man/man1/skylift-sandbox.1
  share/bash-completion/completions/skylift-cli
)
for f in "${expected[@]}"; do [ -s "$p/$f" ] || fail "missing $f"; done
for b in skylift skylift-cli skylift-sandbox; do [ -x "$p/bin/$b" ] || fail "bin/$b is not executable"; done
for size in 16 22 24 32 48 64 128 256 512; do
  png=$p/share/icons/hicolor/${size}x${size}/apps/skylift.png
  file "$png" | grep -q "PNG image data, $size x $size" || fail "icon $png is not a $size pixel PNG"
done
for page in skylift skylift-cli skylift-sandbox; do
  grep -q "^\.TH .*\"Skylift $version\"" "$p/share/man/man1/$page.1" || fail "$page.1 does not name version $version"
done
desktop-file-validate "$p/share/applications/skylift.desktop"
appstreamcli validate --no-net "$p/share/metainfo/$appid.metainfo.xml" >/dev/null ||
  appstreamcli validate --no-net "$p/share/metainfo/$appid.metainfo.xml" >&2 || fail "AppStream metainfo is not valid"
grep -q "<release version=\"$version\"" "$p/share/metainfo/$appid.metainfo.xml" || fail "metainfo has no release $version"
# Software centres show the pictures of docs/screenshots, published under the project's address.
shots=$(sed -n 's|.*<image[^>]*>.*/\([^/<]*\)</image>.*|\1|p' "$p/share/metainfo/$appid.metainfo.xml")
[ -n "$shots" ] || fail "the metainfo lists no screenshot"
for shot in $shots; do [ -f "$source/docs/screenshots/$shot" ] || fail "screenshot $shot is not in docs/screenshots"; done
completes=$(bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  c() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _skylift_cli; echo "${COMPREPLY[*]}"; }
  c skylift-cli up; c skylift-cli upload --on; c skylift-cli accounts add --service ""' _ \
  "$p/share/bash-completion/completions/skylift-cli")
[ "$completes" = $'upload\n--on-conflict\nflickr facebook picasa google-photos immich' ] || fail "bash completion gave: $completes"

# A relocated prefix: the programs find their data beside themselves. A language that only the
# installed copy has shows that it is the installed data folder that is read.
mv "$p" "$scratch/moved"
p=$scratch/moved
sed '1s/^\(\xEF\xBB\xBF\)\{0,1\}languageid=.*/languageid=Installcheck/' "$p/share/skylift/lang/English.lng" \
  >"$p/share/skylift/lang/Installcheck.lng"
mkdir -p "$scratch/home" "$scratch/run" && chmod 700 "$scratch/run"
run() {
  (cd "$scratch" && env -u SKYLIFT_DATA_DIR -u SKYLIFT_LANG_DIR -u SKYLIFT_SAMPLES_DIR HOME="$scratch/home" \
    XDG_CONFIG_HOME="$scratch/home/cfg" XDG_DATA_HOME="$scratch/home/data" XDG_RUNTIME_DIR="$scratch/run" \
    SKYLIFT_CONFIG="$scratch/home/none.conf" PATH="$p/bin:/usr/bin:/bin" "$@")
}
for b in skylift skylift-cli skylift-sandbox; do
  [ "$(run "$b" --version)" = "$b $version" ] || fail "$b --version does not say $version"
  run "$b" --help | grep -q -- "--version" || fail "$b --help does not run"
done
out=$(run skylift-cli options --lang Installcheck 2>&1) || fail "the installed skylift-cli did not find its language files: $out"
if run skylift-cli options --lang Nosuchlanguage >/dev/null 2>&1; then fail "an unknown language was accepted"; fi
echo "check-install: layout, desktop entry, metainfo and relocated programs are fine"
