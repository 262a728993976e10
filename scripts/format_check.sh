#!/usr/bin/env bash
# make format-check: the C and C++ lines that this branch changes (against its merge base with main,
# uncommitted changes included) follow .clang-format. Only those lines: the rest of the tree is left
# as it stands until it is formatted as a whole. Prints what clang-format would make of them.
#   usage: scripts/format_check.sh [BASE (the merge base of HEAD and main)] [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
base= fix=0
for arg in "$@"; do
  case "$arg" in
    --fix) fix=1 ;;
    *) base=$arg ;;
  esac
done
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "format-check: not a git work tree, nothing to compare"
  exit 0
fi
if [ -z "$base" ]; then
  base=$(git merge-base HEAD main 2>/dev/null || git merge-base HEAD origin/main 2>/dev/null || git rev-parse HEAD)
fi
formatter=$(command -v clang-format-diff-14 || command -v clang-format-diff || true)
[ -n "$formatter" ] || { echo "format-check: clang-format-diff is not installed (make setup)" >&2; exit 1; }

changes=$(git diff -U0 --no-color "$base" -- '*.c' '*.cpp' '*.h' '*.inc' ':!*.texts.inc' ':!*messages.inc')
if [ "$fix" = 1 ]; then
  [ -z "$changes" ] || "$formatter" -p1 -i -binary "$(command -v clang-format-14 || command -v clang-format)" <<<"$changes"
  exit 0
fi
report=$("$formatter" -p1 -binary "$(command -v clang-format-14 || command -v clang-format)" <<<"$changes" || true)
if [ -n "$report" ]; then
  printf '%s\n' "$report"
  echo "format-check: the lines above do not follow .clang-format (scripts/format_check.sh --fix formats them)" >&2
  exit 1
fi
echo "format-check: the changed lines since $(git rev-parse --short "$base") follow .clang-format"
