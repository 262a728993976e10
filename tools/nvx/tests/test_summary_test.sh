#!/usr/bin/env bash
# make test's summary (scripts/test.sh) over presets that pass, fail tests and fail to build, with cmake
# and ctest stood in for by stubs: the last line is "N passed, M failed" over all of them, and the exit
# status is 0 only when nothing failed.
#   usage: test_summary_test.sh SOURCE-DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "test_summary: $*" >&2; exit 1; }

mkdir -p "$work/bin" "$work/tree/scripts" "$work/tree/cmake"
cp "$source_dir/scripts/test.sh" "$work/tree/scripts/"
cp "$source_dir/cmake/wine-session.sh" "$work/tree/cmake/"
# cmake: the build of preset "broken" fails; ctest: canned summaries per preset.
cat >"$work/bin/cmake" <<'STUB'
#!/bin/sh
case "$*" in *broken*) echo "build error" >&2; exit 1 ;; esac
exit 0
STUB
cat >"$work/bin/ctest" <<'STUB'
#!/bin/sh
case "$2" in
  good) echo "100% tests passed, 0 tests failed out of 10" ;;
  bad) printf '60%% tests passed, 2 tests failed out of 5\n\nThe following tests FAILED:\n' ;;
  single) echo "0% tests passed, 1 test failed out of 1" ;;
esac
STUB
chmod +x "$work/bin/cmake" "$work/bin/ctest"

run() { PATH="$work/bin:$PATH" "$work/tree/scripts/test.sh" 6 "$@" >"$work/out" 2>&1; }

run good good
status=$?
[ "$status" -eq 0 ] || fail "all passed but exit $status"
[ "$(tail -1 "$work/out")" = "20 passed, 0 failed" ] || fail "last line: $(tail -1 "$work/out")"

run good bad broken single
status=$?
[ "$status" -ne 0 ] || fail "failures but exit 0"
[ "$(tail -1 "$work/out")" = "13 passed, 4 failed" ] || fail "last line: $(tail -1 "$work/out")"
grep -q '^test summary: 17 tests; good 10/10, bad 3/5, broken: build failed, single 0/1; ' "$work/out" ||
  fail "summary line: $(tail -2 "$work/out" | head -1)"
[ "$(grep -c ' passed, .* failed$' "$work/out")" -eq 1 ] || fail "more than one summary line"
echo "test_summary: the last line counts every preset"
