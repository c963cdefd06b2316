#!/usr/bin/env bash
# Installs what is missing, builds, and runs the end-to-end demo against the local sandbox.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD=${SKYLIFT_BUILD:-build/release}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYLIFT_TESTS=OFF >/dev/null
cmake --build "$BUILD"
if [ ! -x "$BUILD/src/cli/skylift-cli" ]; then
  echo "demo: skylift-cli is not built yet" >&2
  exit 1
fi
exec "$BUILD/src/cli/skylift-cli" demo "$@"
