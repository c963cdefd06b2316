#!/usr/bin/env bash
# Inspects a Skylift .deb: its files, its computed library dependencies, and that nothing in it
# points back at the folders it was built in.
# usage: check-deb.sh DEB VERSION APPSTREAM_ID BUILD_PATH... [--programs]
#   --programs  also look inside the programs (a package build: release, no source-tree fallback)
set -euo pipefail
deb=$1 version=$2 appid=$3
shift 3
paths=() programs=0
for a in "$@"; do
  if [ "$a" = --programs ]; then programs=1; else paths+=("$a"); fi
done
fail() { echo "check-deb: $*" >&2; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = skylift ] || fail "package name is not skylift"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
# Computed by dpkg-shlibdeps: versioned entries for the libraries the programs link.
for lib in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libvips42 libcurl4 libssl3 libqt6svg6; do
  echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF -- "$lib" || fail "Depends lacks $lib: $depends"
done
echo "$depends" | grep -q "libc6 (>= " || fail "Depends has no computed versions: $depends"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in usr/bin/skylift usr/bin/skylift-cli usr/bin/skylift-sandbox usr/share/skylift/lang/English.lng \
         usr/share/skylift/help/english/sky-lift.html usr/share/applications/skylift.desktop \
         "usr/share/metainfo/$appid.metainfo.xml" usr/share/icons/hicolor/scalable/apps/skylift.svg \
         usr/share/icons/hicolor/48x48/apps/skylift.png usr/share/man/man1/skylift.1 \
         usr/share/bash-completion/completions/skylift-cli; do
  echo "$files" | grep -qx "\./$f" || fail "the package lacks /$f"
done
echo "$files" | grep -Ev '^\./(usr/|$)' && fail "files outside /usr"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"
for p in "${paths[@]}"; do
  if grep -rlF -- "$p" "$scratch/control" "$scratch/root/usr/share"; then fail "build path $p inside the package"; fi
  if [ $programs = 1 ] && grep -rlF -- "$p" "$scratch/root/usr/bin"; then fail "build path $p inside the programs"; fi
done
echo "check-deb: $(basename "$deb") is fine"
