#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one: scripts/fuzz.sh NAME [SECONDS]
# NAME is the part after fuzz_ (e.g. accounts); new inputs go to a scratch folder, the seeds stay as committed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
name=${1:?usage: scripts/fuzz.sh NAME [SECONDS]}
secs=${2:-60}
BUILD=build/fuzz
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
cmake --preset fuzz -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target "fuzz_$name"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD/fuzz_$name" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=1 \
  "$work" "tests/fuzz/corpus/$name"
