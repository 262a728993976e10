# What the test scripts share, sourced after their `set -uo pipefail`:
#   . "$(dirname "$0")/<up>/tests/lib/test_env.sh" NAME [SPEAKER]
# gives $work, a scratch folder removed on exit (an nvx-sim started by start_sim is stopped first);
# fail TEXT, which prints "NAME: TEXT", then what SPEAKER said ($work/out.txt) and what nvx-sim said
# ($work/sim.out), and exits 1; capture COMMAND..., which runs a command (a Win32 one through
# cmake/wine-run.sh alike) with its output in $work/out.raw and, CR LF made LF, in $work/out.txt;
# start_sim NVX-SIM ARGS... and stop_sim.
. "$(dirname "${BASH_SOURCE[0]}")/listening.sh"
test_env_name=$1
test_env_speaker=${2:-nvx}

work=$(mktemp -d)
sim_pid=
port=
test_env_cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap test_env_cleanup EXIT

fail() {
  echo "$test_env_name: $*" >&2
  [ -f "$work/out.txt" ] && { echo "--- $test_env_speaker said:" >&2; cat "$work/out.txt" >&2; }
  [ -f "$work/sim.out" ] && { echo "--- nvx-sim said:" >&2; cat "$work/sim.out" >&2; }
  exit 1
}

capture() {
  "$@" >"$work/out.raw" 2>&1
  local rc=$?
  tr -d '\r' <"$work/out.raw" >"$work/out.txt"
  return $rc
}

# start_sim NVX-SIM ARGS...: nvx-sim on a free port of 127.0.0.1 (its output in $work/sim.out); sets
# sim_pid and port from its "listening on 127.0.0.1:PORT" line. Fails (status 1, port empty) when the
# line has not come within 10 s or the simulator has ended.
start_sim() {
  local program=$1
  shift
  # Emptied here, before the start: the simulator's own redirection comes later, and a "listening" line
  # of an earlier simulator must not be read as its.
  : >"$work/sim.out"
  "$program" --port 0 "$@" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  wait_listening "$sim_pid" "$work/sim.out"
}

stop_sim() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  sim_pid=
}
