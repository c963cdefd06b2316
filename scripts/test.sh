#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test (the test preset), then builds the threaded core tests with ThreadSanitizer and runs
# them (the tsan preset, label "threads"). Warnings are errors in both.
#
#   scripts/test.sh [CTEST ARGUMENTS]    e.g. -R test_queue; they go to both ctest runs
#
# SKYLIFT_TEST_BUILD and SKYLIFT_TSAN_BUILD name other build folders (build/test, build/tsan);
# SKYLIFT_TSAN=0 leaves the ThreadSanitizer run out. Build and test times are printed apart.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

BUILD=${SKYLIFT_TEST_BUILD:-build/test}
TSAN_BUILD=${SKYLIFT_TSAN_BUILD:-build/tsan}
TSAN=${SKYLIFT_TSAN:-1}
JOBS=${JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}

started=$SECONDS
cmake --preset test -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
if [ "$TSAN" = 1 ]; then
  cmake --preset tsan -B "$TSAN_BUILD" >/dev/null
  cmake --build "$TSAN_BUILD" -j "$JOBS" --target skylift_threaded_tests
fi
built=$SECONDS

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" "$@" || status=$?
if [ "$TSAN" = 1 ]; then
  ctest --test-dir "$TSAN_BUILD" --output-on-failure -j "$JOBS" -L threads "$@" || status=$?
fi
echo "test.sh: build $((built - started)) s, tests $((SECONDS - built)) s"
exit $status
