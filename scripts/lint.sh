#!/usr/bin/env bash
# The format check and clang-tidy over our own code; exits non-zero when either finds something.
#
#   scripts/lint.sh                  both
#   scripts/lint.sh --format         the format check alone (.clang-format, over src/, tests/ and
#                                    bench/); the test command runs this one
#   scripts/lint.sh --tidy [FILE...] clang-tidy alone (.clang-tidy), over the given files or every
#                                    source of src/, tests/ and bench/; its findings are counted
#                                    per check at the end
#
# clang-tidy reads the compile commands of build/lint (the lint preset with clang, configured on
# each run and never built; only moc runs there); SKYLIFT_LINT_BUILD names another folder. JOBS
# runs that many at once.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all
case "${1:-}" in
  --format) mode=format; shift ;;
  --tidy) mode=tidy; shift ;;
  "") ;;
  -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
  -*) echo "lint.sh: unknown option $1" >&2; exit 2 ;;
esac

sources() {
  find src tests bench \( -name '*.cpp' -o -name '*.h' \) -not -path '*/corpus/*' | LC_ALL=C sort
}

status=0

if [ "$mode" = all ] || [ "$mode" = format ]; then
  command -v clang-format >/dev/null || { echo "lint.sh: clang-format is missing (scripts/setup.sh installs it)" >&2; exit 2; }
  mapfile -t files < <(sources)
  if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "lint.sh: the files above are not formatted; run clang-format -i on them" >&2
    status=1
  fi
fi

if [ "$mode" = all ] || [ "$mode" = tidy ]; then
  command -v clang-tidy >/dev/null || { echo "lint.sh: clang-tidy is missing (scripts/setup.sh installs it)" >&2; exit 2; }
  BUILD=${SKYLIFT_LINT_BUILD:-build/lint}
  # Configured on every run (a second or so): the folder is never built, so nothing else would
  # notice a target, a test folder or an include path added since, and clang-tidy would report
  # their sources as not compiling.
  cmake --preset lint -B "$BUILD" >/dev/null
  # Sources with QObjects of their own include what moc makes of them. Building the _autogen
  # targets would build the libraries first, so moc runs here alone, the way those targets run it.
  buildType=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
  while IFS= read -r info; do
    (cd "$(dirname "$(dirname "$(dirname "$info")")")" && cmake -E cmake_autogen "$info" "$buildType") >/dev/null
  done < <(find "$(cd "$BUILD" && pwd)" -path '*/CMakeFiles/*_autogen.dir/AutogenInfo.json')
  if [ $# -gt 0 ]; then
    files=("$@")
  else
    # Headers are checked through the sources that include them.
    mapfile -t files < <(sources | grep '\.cpp$')
  fi
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  printf '%s\n' "${files[@]}" |
    xargs -P "${JOBS:-$(nproc)}" -n 4 clang-tidy -p "$BUILD" --quiet 2>/dev/null >"$out" || true
  findings=$(grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):' "$out" | sort -u || true)
  if [ -n "$findings" ]; then
    # The same place can be reached through several sources: each finding once.
    printf '%s\n' "$findings"
    echo
    echo "clang-tidy findings per check:"
    printf '%s\n' "$findings" | sed -E 's/.*\[([^]]+)\]$/\1/' | sort | uniq -c | sort -rn
    status=1
  fi
fi

exit $status
