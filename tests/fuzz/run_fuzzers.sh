#!/bin/bash
# make fuzz: runs every fuzz target of the asan build for FUZZ_SECONDS each, FUZZ_JOBS at a time, each
# from its committed seed corpus and dictionary plus what earlier runs found (build/asan/fuzz/<target>/
# corpus). Then prints per target the inputs run, exec/s, coverage (libFuzzer's cov/ft) and findings, and
# rewrites tests/fuzz/coverage/<target>.txt (the edges covered per function of the code under test over
# the corpus) and tests/fuzz/coverage/summary.txt (the table), so that a drop in coverage shows in review. A finding (crash, leak, timeout, broken
# invariant) is kept as build/asan/fuzz/<target>/crash-*; copy it into tests/fuzz/corpora/<target>/ as a
# regression input once fixed. Exit status 1 when any target found something.
#
#   tests/fuzz/run_fuzzers.sh [build-dir] (environment: FUZZ_SECONDS, default 600; FUZZ_JOBS, default 6;
#                                          FUZZ_TARGETS, default every fuzz_* executable)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/asan}
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-6}
out=$build/fuzz
mkdir -p "$out" "$root/tests/fuzz/coverage"

targets=${FUZZ_TARGETS:-$(cd "$build/bin" && ls fuzz_* 2>/dev/null | sort)}
if [ -z "$targets" ]; then
  echo "run_fuzzers: no fuzz targets in $build/bin (build the asan preset first)" >&2
  exit 2
fi

# Seeds of a target: its committed corpus, or the INI fixtures for the configuration fuzzers.
seeds_of() {
  if [ -d "$root/tests/fuzz/corpora/$1" ]; then
    echo "$root/tests/fuzz/corpora/$1"
  else
    echo "$root/tests/fixtures/ini/parity $root/tests/fixtures/ini/sample"
  fi
}

run_one() {
  local t=$1 dir=$out/$1
  mkdir -p "$dir/corpus"
  rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
  local dict=()
  [ -f "$root/tests/fuzz/$t.dict" ] && dict=(-dict="$root/tests/fuzz/$t.dict")
  # shellcheck disable=SC2046
  "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$dir/" "${dict[@]}" "$dir/corpus" $(seeds_of "$t") \
    >"$dir/run.log" 2>&1
  echo $? >"$dir/status"
  # Coverage per function over the corpus the run leaves (the seeds included).
  # shellcheck disable=SC2046
  "$build/bin/$t" -runs=0 -print_coverage=1 "$dir/corpus" $(seeds_of "$t") \
    >"$dir/coverage.log" 2>&1
}
export -f run_one seeds_of
export root build seconds out

echo "fuzzing $(echo $targets | wc -w) targets for ${seconds}s each, $jobs at a time"
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}'

status=0
summary=$out/summary.txt
{
  printf '%-26s %8s %12s %9s %7s %7s %8s  %s\n' target seconds inputs exec/s cov ft new findings
  for t in $targets; do
    dir=$out/$t
    inputs=$(grep -a 'stat::number_of_executed_units' "$dir/run.log" | awk '{print $2}' | tail -1)
    rate=$(grep -a 'stat::average_exec_per_sec' "$dir/run.log" | awk '{print $2}' | tail -1)
    last=$(grep -aE '^#[0-9]+' "$dir/run.log" | grep -a 'cov:' | tail -1)
    cov=$(echo "$last" | grep -o 'cov: [0-9]*' | awk '{print $2}')
    ft=$(echo "$last" | grep -o 'ft: [0-9]*' | awk '{print $2}')
    corpus=$(ls "$dir/corpus" | wc -l)
    findings=$(ls "$dir" | grep -cE '^(crash|leak|timeout|oom)-')
    [ "$findings" -gt 0 ] && status=1
    [ "$(cat "$dir/status")" != 0 ] && [ "$findings" -eq 0 ] && findings="exit $(cat "$dir/status")" && status=1
    printf '%-26s %8s %12s %9s %7s %7s %8s  %s\n' "$t" "$seconds" "${inputs:-?}" "${rate:-?}" "${cov:-?}" \
      "${ft:-?}" "$corpus" "$findings"
  done
} | tee "$summary"
{
  echo "# make fuzz: FUZZ_SECONDS=$seconds, FUZZ_JOBS=$jobs, $(nproc) processors (shared); new = inputs the runs so far added to build/asan/fuzz/<target>/corpus"
  cat "$summary"
} >"$root/tests/fuzz/coverage/summary.txt"

# tests/fuzz/coverage/<target>.txt: functions of the code under test (the project's sources, not the
# harnesses), edges covered of edges instrumented, sorted by place. The sanitizers' checks add edges
# that a clean run never takes, so no function reaches 100%.
for t in $targets; do
  log=$out/$t/coverage.log
  [ -s "$log" ] || continue
  {
    echo "# $t: edges covered per function (libFuzzer -print_coverage over the corpus after ${seconds}s)"
    grep -aE '^(COVERED|UNCOVERED)_FUNC:' "$log" |
      sed -E 's/^(UN)?COVERED_FUNC: hits: [0-9]+ edges: ([0-9]+)\/([0-9]+) (.*) ([^ ]+:[0-9]+)$/\5\t\2\t\3\t\4/' |
      awk -F'\t' -v root="$root/" 'index($1, root) == 1 { f = substr($1, length(root) + 1);
        if (f ~ /^tests\//) next; print f "\t" $2 "/" $3 "\t" $4; c += $2; n += $3 }
        END { if (n > 0) printf "TOTAL\t%d/%d (%.1f%%)\n", c, n, 100 * c / n > "/dev/stderr" }' 2>"$out/$t/total" |
      sort -t: -k1,1 -k2,2n | awk -F'\t' '{ printf "%-48s %-10s %s\n", $1, $2, $3 }'
    sed 's/\t/ /' "$out/$t/total"
  } >"$root/tests/fuzz/coverage/$t.txt"
done
echo "edges covered in the code under test (per function: tests/fuzz/coverage/<target>.txt):"
for t in $targets; do
  [ -f "$root/tests/fuzz/coverage/$t.txt" ] && printf '  %-26s %s\n' "$t" "$(tail -1 "$root/tests/fuzz/coverage/$t.txt" | sed 's/^TOTAL //')"
done
echo "summary: $summary"
exit $status
