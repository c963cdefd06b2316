#!/usr/bin/env bash
# Each manual page names exactly the long options its program's --help names (for skylift-cli,
# the help of every command together).
# usage: check-man.sh MAN_DIR SKYLIFT SKYLIFT_CLI SKYLIFT_SANDBOX
set -euo pipefail
man=$1 skylift=$2 cli=$3 sandbox=$4
status=0
options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
compare() {
  local page=$1 help=$2
  local from_page
  from_page=$(sed 's/\\-/-/g' "$man/$page.1" | options)
  if ! diff -u --label "$page --help" --label "$page.1" <(echo "$help" | options) <(echo "$from_page"); then
    echo "check-man: the options of $page.1 and of $page --help differ" >&2
    status=1
  fi
}
compare skylift "$("$skylift" --help)"
compare skylift-sandbox "$("$sandbox" --help)"
cli_help=$("$cli" --help)
for command in $(echo "$cli_help" | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p'); do
  cli_help+=$'\n'$("$cli" "$command" --help)
done
compare skylift-cli "$cli_help"
for page in skylift skylift-cli skylift-sandbox; do
  if warnings=$(LC_ALL=C.UTF-8 man --warnings -l "$man/$page.1" 2>&1 >/dev/null) && [ -n "$warnings" ]; then
    echo "check-man: $page.1: $warnings" >&2
    status=1
  fi
done
exit $status
