#!/usr/bin/env bash
# Packs the build with CPack into a scratch folder and inspects the .deb. The programs of a test
# build carry its paths (sanitizers, the source-tree fallback), so only scripts/package.sh
# checks inside them.
# usage: package-check.sh BUILD_DIR VERSION APPSTREAM_ID SOURCE_DIR
set -euo pipefail
build=$1 version=$2 appid=$3 source=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >/dev/null
"$(dirname "$0")/check-deb.sh" "$scratch"/skylift_*.deb "$version" "$appid" "$source" "$build" "$scratch"
