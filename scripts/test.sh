#!/usr/bin/env bash
# make test: builds every preset and runs its tests, then ends with one summary over all of them, its
# last line in the plain form "N passed, M failed" (CI reads that line). A preset whose configure or
# build fails counts as one failed test and the others still run. Exits 0 only when nothing failed.
#   usage: scripts/test.sh JOBS PRESET...
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$1
shift

start=$(date +%s)
passed=0 failed=0 total=0
per_preset=()

# One Wine session for the Win32 tests: a wineserver kept running from the first Win32 program to the last.
# Left to itself the server ends a few seconds after its last program, and its system processes (the
# desktop, services) take seconds more to go; a program started in that window loses its output or dies,
# which made the parallel Wine tests fail at random. Ended at the end, so that nothing is left running.
wine_session=
wine_session_start() {
  WINEDEBUG=-all wineserver -p 2>/dev/null
  cmake/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1  # its system processes start apart from any test
  wine_session=1
}
wine_session_end() {
  [ -n "$wine_session" ] || return 0
  WINEDEBUG=-all wineserver -k 2>/dev/null
  WINEDEBUG=-all wineserver -w 2>/dev/null
  wine_session=
}
trap wine_session_end EXIT

for preset in "$@"; do
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "test: the $preset build failed" >&2
    failed=$((failed + 1))
    total=$((total + 1))
    per_preset+=("$preset: build failed")
    continue
  fi
  out=$(mktemp)
  [ "$preset" = win32 ] && wine_session_start
  # A test that sets no time limit of its own gets 600 s, so that a hang fails the run instead of holding it.
  ctest --preset "$preset" -j "$jobs" --timeout 600 2>&1 | tee "$out"
  [ "$preset" = win32 ] && wine_session_end
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
  rm -f "$out"
  if [ -z "$summary" ]; then
    echo "test: ctest of $preset gave no summary" >&2
    failed=$((failed + 1))
    total=$((total + 1))
    per_preset+=("$preset: no summary")
    continue
  fi
  f=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  t=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
  passed=$((passed + t - f))
  failed=$((failed + f))
  total=$((total + t))
  per_preset+=("$preset $((t - f))/$t")
done

# The release archives, packed twice (byte-identical), logged in from where they are unpacked, and packed
# again from a second clone in another folder (the Linux archives, byte-identical): one test more, run
# when both builds it packs are there.
if [[ " $* " == *" native "* && " $* " == *" win32 "* ]]; then
  total=$((total + 1))
  wine_session_start
  if scripts/dist.sh build/dist-test --twice >/dev/null && tests/sdk/archive_test.sh build/dist-test . &&
     tests/sdk/reproducible_test.sh build/dist-test . "$jobs"; then
    passed=$((passed + 1))
    per_preset+=("dist 1/1")
  else
    echo "test: the release archives' test failed" >&2
    failed=$((failed + 1))
    per_preset+=("dist 0/1")
  fi
fi

elapsed=$(( $(date +%s) - start ))
echo
echo "test summary: $total tests; $(IFS=,; echo "${per_preset[*]}" | sed 's/,/, /g'); $((elapsed / 60))m$((elapsed % 60))s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
