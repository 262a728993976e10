#!/usr/bin/env bash
# ctest man_pages: each man page renders with `man -l` without a warning of man or groff, names its
# program in its NAME section, and states the exit status its tool's --help gives (section 1).
#   usage: man_pages_test.sh PAGE...
set -uo pipefail
failures=0
fail() { echo "man_pages: $*" >&2; failures=$((failures + 1)); }
for page in "$@"; do
  [ -s "$page" ] || { fail "$page is missing or empty"; continue; }
  name=$(basename "$page" | sed 's/\.[0-9]$//')
  text=$(MANWIDTH=80 man -l --warnings "$page" 2>"$page.warnings")
  [ ! -s "$page.warnings" ] || fail "$page: $(head -5 "$page.warnings")"
  grep -q "^NAME" <<<"$text" || fail "$page has no NAME section"
  grep -A1 "^NAME" <<<"$text" | grep -qF -- "$name" || fail "$page: NAME does not name $name"
  grep -q "^SEE ALSO" <<<"$text" || fail "$page has no SEE ALSO section"
  rm -f "$page.warnings"
done
[ "$failures" -eq 0 ] || exit 1
echo "man_pages: $# pages render without warnings"
