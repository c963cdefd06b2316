#!/usr/bin/env bash
# The layer check on small planted trees: each case must pass or fail as its line says, so that
# a check that passes everything (or nothing) is caught.
set -euo pipefail
CHECK=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree with the table and a few folders that include downwards only.
base() {
  rm -rf "$work/t" && mkdir -p "$work/t/docs" "$work/t/src/core"/{text,net,queue,services/flickr,services/facebook}
  cat >"$work/t/docs/ARCHITECTURE.md" <<'MD'
## Layers inside core

| Rank | Folders | Stands on |
|---|---|---|
| 1 | `text` | - |
| 2 | `net` | text |
| 5 | `services`, `imaging` | net |
| 7 | `queue` | services |

## Next section
MD
  echo '#pragma once' >"$work/t/src/core/text/Str.h"
  printf '#pragma once\n#include "text/Str.h"\n' >"$work/t/src/core/net/Http.h"
  printf '#pragma once\n#include "net/Http.h"\n' >"$work/t/src/core/services/Events.h"
  printf '#pragma once\n#include "services/Events.h"\n' >"$work/t/src/core/services/flickr/Flickr.h"
  printf '#pragma once\n#include "services/Events.h"\n' >"$work/t/src/core/services/facebook/Facebook.h"
  printf '#include "services/flickr/Flickr.h"\n#include "text/Str.h"\n' >"$work/t/src/core/queue/Run.cpp"
}

fails=0
expect() {  # expect pass|fail WHAT, on the tree as it stands
  local want=$1 what=$2 got=pass
  python3 "$CHECK" "$work/t" >"$work/out" 2>&1 || got=fail
  if [ "$got" != "$want" ]; then
    echo "FAILED: $what: expected $want, got $got"; cat "$work/out"; fails=$((fails + 1))
  else
    echo "ok: $what"
  fi
}

base; expect pass "includes that point down"
base; printf '#include "queue/Run.h"\n' >>"$work/t/src/core/net/Http.h"; touch "$work/t/src/core/queue/Run.h"
expect fail "net including queue (up)"
base; mkdir -p "$work/t/src/core/imaging"; printf '#include "services/Events.h"\n' >"$work/t/src/core/imaging/Pic.cpp"
expect fail "imaging including services (a peer of the same rank)"
base; printf '#include "services/facebook/Facebook.h"\n' >>"$work/t/src/core/services/flickr/Flickr.h"
expect fail "one service including another"
base; mkdir -p "$work/t/src/core/newfolder"; touch "$work/t/src/core/newfolder/A.h"
expect fail "a folder without a row"
base; printf '#include "net/Http.h"\n' >"$work/t/src/core/net/Proxy.h"; printf '#include "net/Proxy.h"\n' >"$work/t/src/core/net/Http.cpp"
expect fail "two pieces including each other through a header"
base; printf '#include "net/Http.h"\n' >"$work/t/src/core/net/Proxy.cpp"; touch "$work/t/src/core/net/Proxy.h"
printf '#include "net/Proxy.h"\n' >"$work/t/src/core/net/Http.cpp"
expect pass "two sources using each other's header"

[ "$fails" -eq 0 ] || exit 1
