#!/usr/bin/env bash
# Installs what is missing, builds, and runs the end-to-end demo against the local sandbox.
# With a display it then opens the window on the demo's accounts with the sample pictures
# queued; without one (or with --headless) it is the terminal walk-through alone.
set -euo pipefail
cd "$(dirname "$0")/.."
headless=0
args=()
for a in "$@"; do
  if [ "$a" = "--headless" ]; then headless=1; else args+=("$a"); fi
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

./scripts/setup.sh
BUILD=${SKYLIFT_BUILD:-build/release}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
cmake --preset release -B "$BUILD" >/dev/null
cmake --build "$BUILD"
cli="$BUILD/src/cli/skylift-cli"
if [ ! -x "$cli" ]; then
  echo "demo: skylift-cli is not built yet" >&2
  exit 1
fi
if [ "$headless" = 1 ]; then
  exec "$cli" demo ${args[@]+"${args[@]}"}
fi

# The walk-through keeps its sandbox and scratch home; the window then opens on them.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
"$cli" demo --keep ${args[@]+"${args[@]}"} | tee "$log"
status=${PIPESTATUS[0]}
set -e
exports=$(grep -m1 '^  export XDG_CONFIG_HOME=' "$log" | sed 's/^  export //')
stop=$(grep -m1 '^  kill ' "$log" | sed 's/^  //')
if [ -z "$exports" ] || [ -z "$stop" ]; then
  echo "demo: the walk-through did not leave its sandbox running (exit $status)" >&2
  exit "${status:-1}"
fi
eval "export $exports"
scratch=$(dirname "$SKYLIFT_CONFIG")
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
handoff="$scratch/Open_Demo.tmp"
{
  echo "[DEMO]"
  echo "[FILES]"
  i=0
  for f in "$PWD"/samples/*.jpg "$PWD"/samples/*.png "$PWD"/samples/*.tif; do
    i=$((i + 1))
    echo "f$i=$f|"
  done
} >"$handoff"
echo
echo "Opening the window on the demo's accounts with the sample pictures queued."
echo "Close it to stop the sandbox and remove the demo folder."
"$BUILD/src/gui/skylift" COPEN "$handoff" || true
eval "$stop"
