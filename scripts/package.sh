#!/usr/bin/env bash
# Builds the Debian package skylift_<version>_<arch>.deb in build/package and prints its path.
# Install it with: sudo apt install ./build/package/skylift_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

BUILD=${SKYLIFT_PACKAGE_BUILD:-build/package}
JOBS=${JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}

# No tests, and no fallback to this source tree: the package must stand on its own.
cmake --preset package -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
rm -f "$BUILD"/skylift_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$PWD/$BUILD"/skylift_*.deb)
version=$(dpkg-deb -f "$deb" Version)
tests/install/check-deb.sh "$deb" "$version" com.corvane.skylift "$PWD" "$PWD/$BUILD" --programs >/dev/null
echo "$deb"
