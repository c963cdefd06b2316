# shellcheck shell=bash
# shellcheck disable=SC2034  # the variables it sets are read by the script that sources it
# Sourced by the bench scripts: skylift-sandbox in the background for one script run, started by
# sandbox_start (the launcher and start-line reader the demo and the tests use too); the script
# builds sandbox_start with its other targets.
#   start_sandbox DIR [ARGS...]  starts $BUILD/src/sandbox/skylift-sandbox ARGS, waits for its start
#                                line and sets sandbox_pid, flickr, upload, control (and
#                                sandbox_<member> for every member of the start line)
#   stop_sandbox                 ends it (for the script's EXIT trap; nothing when none runs)
#   member KEY JSON              one string member of a flat JSON object (a control answer)
sandbox_pid=

member() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" <<<"$2"; }

start_sandbox() {
  local dir=$1 assignments pid
  shift
  if ! assignments=$("$BUILD/bench/sandbox_start" "$BUILD/src/sandbox/skylift-sandbox" "$dir/sandbox.err" "$@"); then
    echo "sandbox did not start: $(cat "$dir/sandbox.err" 2>/dev/null)" >&2
    exit 1
  fi
  eval "$assignments"
  sandbox_pid=$pid
  flickr=${sandbox_flickr:-}
  upload=${sandbox_flickr_upload:-}
  control=${sandbox_control:-}
  if [ -z "$flickr" ] || [ -z "$upload" ]; then
    echo "sandbox did not start: $(cat "$dir/sandbox.err")" >&2
    exit 1
  fi
}

stop_sandbox() {
  if [ -n "$sandbox_pid" ]; then
    kill "$sandbox_pid" 2>/dev/null || true
    # Not our child (it runs in a session of its own): wait until it is gone.
    for _ in $(seq 100); do kill -0 "$sandbox_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  sandbox_pid=
}
