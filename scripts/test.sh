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

# The Win32 tests run in a Wine session of their own, ended before the summary (nothing is left running).
. cmake/wine-session.sh
trap wine_session_end EXIT

# A test that sets no time limit of its own gets 600 s, so that a hang fails the run instead of holding it.
run_ctest() {  # run_ctest PRESET OUTPUT-FILE
  if [ "$1" != win32 ]; then
    ctest --preset "$1" -j "$jobs" --timeout 600 2>&1 | tee "$2"
    return
  fi
  # Wine's server crashes now and then ("wineserver crashed") when many Win32 test programs run at once
  # (in about one run of three with 15 at a time), and every program of its session fails or hangs with
  # it; one test at a time, it did not in 11 full runs and 72 runs of single tests. So the Win32 tests run
  # one at a time, and a run during which the server crashed all the same runs again, once, in a new
  # session (the first run's output stays above the notice).
  local attempt
  for attempt in 1 2; do
    wine_session_start || return 1
    # ctest in a process group of its own, which the watch ends when the server crashes.
    setsid ctest --preset win32 -j 1 --timeout 600 >"$2" 2>&1 &
    local ctest_pid=$!
    tail -f -n +1 --pid="$ctest_pid" "$2" &
    local tail_pid=$!
    wine_session_watch "$ctest_pid" &
    local watch_pid=$!
    wait "$ctest_pid"
    wait "$tail_pid"
    kill "$watch_pid" 2>/dev/null
    wait "$watch_pid" 2>/dev/null
    wine_session_end && return 0
    [ "$attempt" = 1 ] && echo "test: Wine's server crashed during the Win32 tests; running them again in a new session" >&2
  done
}

for preset in "$@"; do
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "test: the $preset build failed" >&2
    failed=$((failed + 1))
    total=$((total + 1))
    per_preset+=("$preset: build failed")
    continue
  fi
  out=$(mktemp)
  run_ctest "$preset" "$out"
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
  if wine_session_start && scripts/dist.sh build/dist-test --twice >/dev/null && tests/sdk/archive_test.sh build/dist-test . &&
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
