#!/usr/bin/env bash
# Makes the window's screenshots under Xvfb into docs/screenshots/ (main window in the five
# colour schemes, conflict, options and message dialogs, adding progress; the accounts dialogs,
# a run under way, its summary and error log against the sandbox; the queue's states, pictures,
# preview, failed files, history and the resume offer in the dark scheme and in German).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD=${SKYLIFT_TEST_BUILD:-build/test}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
cmake --preset test -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target gui_window gui_accounts gui_details gui_features
export SKYLIFT_SCREENSHOTS="$PWD/docs/screenshots"
export LSAN_OPTIONS="suppressions=$PWD/tests/gui/lsan.supp"
tests/gui/with-xvfb.sh "$BUILD/tests/gui_window" -platform xcb Screenshots
tests/gui/with-xvfb.sh "$BUILD/tests/gui_accounts" -platform xcb Screenshots
tests/gui/with-xvfb.sh "$BUILD/tests/gui_details" -platform xcb TwoSelectedFilesAreEditedAtOnceAndTheSandboxGetsWhatWasTyped
# The features need a session bus of their own, which the program starts itself.
tests/gui/with-xvfb.sh "$BUILD/tests/gui_features" -platform xcb Screenshots
echo "screenshots in $SKYLIFT_SCREENSHOTS"
