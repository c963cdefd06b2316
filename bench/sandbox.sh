# shellcheck shell=bash
# shellcheck disable=SC2034  # the variables it sets are read by the script that sources it
# Sourced by the bench scripts: skylift-sandbox in the background for one script run.
#   start_sandbox DIR [ARGS...]  starts $BUILD/src/sandbox/skylift-sandbox ARGS, waits for its start
#                                line (kept in DIR) and sets sandbox_pid, flickr, upload, control
#   stop_sandbox                 ends it (for the script's EXIT trap; nothing when none runs)
#   member KEY JSON              one string member of a flat JSON object
sandbox_pid=

member() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" <<<"$2"; }

start_sandbox() {
  local dir=$1 json
  shift
  "$BUILD/src/sandbox/skylift-sandbox" "$@" >"$dir/start" 2>"$dir/sandbox.err" &
  sandbox_pid=$!
  for _ in $(seq 300); do [ -s "$dir/start" ] && break; sleep 0.1; done
  json=$(head -n1 "$dir/start")
  flickr=$(member flickr "$json")
  upload=$(member flickr_upload "$json")
  control=$(member control "$json")
  if [ -z "$flickr" ] || [ -z "$upload" ]; then
    echo "sandbox did not start: $(cat "$dir/sandbox.err")" >&2
    exit 1
  fi
}

stop_sandbox() {
  if [ -n "$sandbox_pid" ]; then kill "$sandbox_pid" 2>/dev/null || true; wait "$sandbox_pid" 2>/dev/null || true; fi
  sandbox_pid=
}
