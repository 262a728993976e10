#!/usr/bin/env bash
# make tsan: the simulator built with ThreadSanitizer, run from start to stop: its in-process tests, every
# scenario of its load client briefly, and a simulator asked for its counters (SIGUSR1) while it serves,
# then stopped. Every process writes its reports to a file of the work folder; any report fails the run.
#   usage: tsan_run.sh BUILD-DIR (the tsan preset's build folder)
set -uo pipefail
build=$(cd "${1:?usage: tsan_run.sh BUILD-DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/peers/bin
work=$(mktemp -d /tmp/nvx-sim-tsan-XXXXXX)
trap 'rm -rf "$work"' EXIT
export TSAN_OPTIONS="log_path=$work/report second_deadlock_stack=1 history_size=4"
failures=0
step() {  # name, command...
  local name=$1
  shift
  if "$@" >"$work/step.out" 2>&1; then echo "tsan: ok: $name"; else
    echo "tsan: FAILED: $name"; cat "$work/step.out"; failures=$((failures + 1))
  fi
}

step "the simulator's tests in process" "$bin/nvx_sim_tests"
step "the load client's scenarios" "$here/sim_load_test.sh" "$bin/nvx-sim-load" "$bin/nvx-sim"
step "persistent logins at 64 clients for 3 s" "$bin/nvx-sim-load" --sim "$bin/nvx-sim" --scenario persistent \
  --clients 64 --seconds 3

# A simulator of its own: counters asked for while it serves, then stopped (exit status 0).
served() {
  printf 'alice|alice-pw|111111|13800000001\n' >"$work/accounts.txt"
  "$bin/nvx-sim" --port 0 --accounts "$work/accounts.txt" >"$work/sim.out" 2>&1 &
  local pid=$! port="" i
  for i in $(seq 1 400); do
    port=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { kill "$pid"; cat "$work/sim.out"; return 1; }
  local login='T|alice|t|5001|1|||alice-pw||||3|||2|1|||111111|1||t|'
  for i in 1 2 3; do
    kill -USR1 "$pid"
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf "\\x00\\x00\\x00\\x$(printf %02x ${#login})%s" "$login" >&3
    head -c 4 <&3 >/dev/null
    exec 3>&-
  done
  # Counters asked for at the moment of the stop: printed while the server ends.
  kill -USR1 "$pid"
  kill -TERM "$pid"
  wait "$pid"
}
for run in 1 2 3 4 5; do step "counters on SIGUSR1 while serving, then SIGUSR1 and SIGTERM at once ($run)" served; done

reports=$(ls "$work"/report.* 2>/dev/null | wc -l)
if [ "$reports" -gt 0 ]; then
  echo "tsan: $reports report file(s):"
  cat "$work"/report.*
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "tsan: clean, no report"
exit $((failures > 0))
