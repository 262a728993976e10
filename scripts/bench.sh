#!/usr/bin/env bash
# `make bench`: every measurement beside its floor, in one run, on 127.0.0.1 only; one table printed,
# the figures saved as JSON in build/bench/ (bench.json, and each tool's own output beside it). Each floor
# is a lower bound of the same work, built apart from the code it judges:
#   field records (GetField, SetField) at 64 B, 1 KiB and 8 KiB against one pass over 16-byte blocks (and,
#   for a write, in place); LoadConfiguration of 1 KiB to 16 MiB against a minimal reading of the same
#   file (bench/ini_floor.cpp); a code login through engine and transport (nvx-load) against a raw client
#   making the same connect and exchange (nvx-bench-net drive), timed the same way, on a connection of
#   its own and persistent; nvx-sim at 1 to 4096 clients against an epoll server with one loop per core
#   (nvx-bench-net echo): throughput and the server's CPU per request, and new connections closed with a
#   reset so that the client's TIME_WAIT is not what is measured; certificate logins at 1 to 64 workers,
#   the client's CPU per login against the P-256 primitives of one login plus a bare client's connection
#   and exchanges (nvx-bench-crypto); a host's RSS over 100,000 code logins; nvx-sim's RSS at 10,000 idle
#   connections.
# Every end-to-end figure is measured REPS times (default 3), the repetitions interleaved (each round runs
# every measurement once), and the table shows medians; the benchmarks in process repeat and interleave
# the same way. The load average is printed beside the table: on a shared machine, read the figures with
# it. No figure here is a test: nothing fails on a slow machine.
#   usage: scripts/bench.sh BUILD-DIR [--quick]
#     --quick        one round, shorter runs, fewer client counts: a first look in about a minute
#     CORES=N        everything pinned to cores 0..N-1 (taskset); figures in build/bench-cores-N/
#     REPS=N         rounds (default 3; 1 with --quick); BENCH_SECONDS=S per capacity run (2; 1 with --quick)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/native}" 2>/dev/null && pwd) || { echo "bench: no build directory ${1:-build/native}" >&2; exit 2; }
quick=0
[ "${2:-}" = "--quick" ] && quick=1
cores=${CORES:-}
if [ -n "$cores" ] && [ -z "${NVX_BENCH_PINNED:-}" ]; then
  [ "$cores" -ge 1 ] 2>/dev/null || { echo "bench: CORES=$cores is no number of cores" >&2; exit 2; }
  export NVX_BENCH_PINNED=1
  exec taskset -c "0-$((cores - 1))" "$0" "$@"
fi
out=$root/build/bench${cores:+-cores-$cores}
if [ "$quick" = 1 ]; then
  reps=${REPS:-1} seconds=${BENCH_SECONDS:-1} min_time=0.05
  clients=(1 64 1024) connect_clients=(1 64) workers=(1 64) logins=5000 cert_seconds=2 rss_logins=20000
else
  reps=${REPS:-3} seconds=${BENCH_SECONDS:-2} min_time=0.2
  clients=(1 8 64 256 1024 4096) connect_clients=(1 64 1024) workers=(1 4 16 64) logins=20000 cert_seconds=3
  rss_logins=100000
fi
bin=$build/bin
peers=$build/peers/bin
host=$build/host
for f in "$bin/nvx_bench" "$bin/nvx-bench-net" "$bin/nvx-bench-crypto" "$host/nvx-load" "$peers/nvx-sim" "$peers/nvx-pki"; do
  [ -x "$f" ] || { echo "bench: $f is missing; build the native preset first" >&2; exit 2; }
done
mkdir -p "$out"
rm -f "$out"/*.json "$out"/*.jsonl
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
started=$(date +%s)
{
  echo "{\"cores\":$(nproc),\"pinned\":\"${cores:-}\",\"quick\":$quick,\"reps\":$reps,\"seconds\":$seconds,"
  echo "\"load_before\":\"$(cut -d' ' -f1-3 /proc/loadavg)\","
} >"$out/run.part"

# Starts a server printing "listening on 127.0.0.1:PORT" first; sets $port and appends its pid to pids.
. "$root/tests/lib/listening.sh"
start_server() {  # start_server NAME COMMAND...
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  last_pid=$!
  wait_listening "$last_pid" "$work/$name.out" && return 0
  echo "bench: $name did not start:" >&2
  cat "$work/$name.out" >&2
  exit 1
}
stop_server() {  # stop_server PID
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
step() { echo "bench: [$(($(date +%s) - started)) s] $*" >&2; }

# --- in-process benchmarks (Google Benchmark: repeated, interleaved, medians) ------------------------------
step "field records, configuration, in-process logins ($reps repetitions, interleaved)"
"$bin/nvx_bench" --benchmark_filter='Field|Configuration|Login' --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_min_time="$min_time" --benchmark_format=json --benchmark_out="$out/micro.json" >/dev/null \
  2>"$work/micro.err" || { cat "$work/micro.err" >&2; exit 1; }

# --- the PKI, the accounts and the frames of the run ------------------------------------------------------
step "PKI and accounts"
"$peers/nvx-pki" all --ca "$work/ca" --server "$work/sim-pki" --client "$work/client" --password bench-cert-pw \
  --client-cn bench-client >"$work/pki.out" 2>&1 || { cat "$work/pki.out" >&2; exit 1; }
cp "$work/sim-pki/server.crt" "$work/client/"
echo bench-cert-pw >"$work/cert-pw"
{
  for i in $(seq 1 4096); do echo "u$i|pw-$i|$((100000 + i))|138$(printf %08d "$i")"; done
  for i in $(seq 1 64); do echo "c$i|cpw-$i|||mode=2|client=bench-client"; done
} >"$work/accounts.txt"
# A code login (phase 2, method 1) as the engine completes it, one line per account, for the raw driver.
for i in $(seq 1 4096); do
  echo "NVX|u$i|bench|5001|1|||pw-$i||||3|||2|1|||$((100000 + i))|1||nvxsim||"
done >"$work/code-logins.txt"
# The answer of the trivial server: an acceptance as nvx-sim gives it (41 fields, a token in field 39).
answer="NVX|5001|2|Y|0|login accepted|"
for _ in $(seq 6 38); do answer+="|"; done
answer+="T0KEN0123456789|"
echo "$answer" >"$work/answer.txt"

# The simulator with its idle limit out of the way (4096 clients wait long for their turn).
start_server sim "$peers/nvx-sim" --port 0 --accounts "$work/accounts.txt" --pki "$work/sim-pki" --max-connections 100000 \
  --max-per-address 100000 --lock-after 1000000 --idle-seconds 600
sim_pid=$last_pid
sim_port=$port
start_server echo "$bin/nvx-bench-net" echo --answer "$work/answer.txt"
echo_pid=$last_pid
echo_port=$port

rep=0
drive() {  # drive NAME PORT SERVER-PID CLIENTS [--connect] [--expect-accepted] [--seconds S]
  local name=$1 p=$2 server=$3 c=$4
  shift 4
  "$bin/nvx-bench-net" drive --port "$p" --requests "$work/code-logins.txt" --clients "$c" --seconds "$seconds" \
    --server-pid "$server" "$@" | sed "s/^{/{\"name\":\"$name\",\"rep\":$rep,/" >>"$out/net.jsonl"
}
load() {  # load NAME ARGS...
  local name=$1
  shift
  "$host/nvx-load" --accounts "$work/accounts.txt" --quiet --json --max-seconds 120 "$@" 2>>"$work/load.err" |
    sed "s/^{/{\"name\":\"$name\",\"rep\":$rep,/" >>"$out/load.jsonl"
}
cert=(--server "127.0.0.1:$sim_port" --method cert --cert-folder "$work/client" --cert-password-file "$work/cert-pw")

for rep in $(seq 1 "$reps"); do
  step "round $rep of $reps: code logins through the engine against a raw client, each on its own connection and kept"
  load engine-echo --server "127.0.0.1:$echo_port" --method code --workers 1 --count "$logins" --relogin 1
  drive raw-echo-connect "$echo_port" "$echo_pid" 1 --connect
  drive raw-echo-persistent "$echo_port" "$echo_pid" 1
  load engine-sim --server "127.0.0.1:$sim_port" --method code --workers 1 --count "$logins" --relogin 1
  drive raw-sim-connect "$sim_port" "$sim_pid" 1 --connect --expect-accepted
  for c in "${clients[@]}"; do
    step "round $rep of $reps: persistent code logins at $c clients"
    drive "sim-persistent-$c" "$sim_port" "$sim_pid" "$c" --expect-accepted
    drive "echo-persistent-$c" "$echo_port" "$echo_pid" "$c"
  done
  for c in "${connect_clients[@]}"; do
    step "round $rep of $reps: a connection per login at $c clients"
    drive "sim-connect-$c" "$sim_port" "$sim_pid" "$c" --connect --expect-accepted
    drive "echo-connect-$c" "$echo_port" "$echo_pid" "$c" --connect
  done
  for w in "${workers[@]}"; do
    step "round $rep of $reps: certificate logins, $w workers"
    load "cert-$w" "${cert[@]}" --workers "$w" --duration "$cert_seconds"
  done
done

# --- the floor of the certificate logins ------------------------------------------------------------------
step "certificate logins: the client's primitives and a bare client"
"$bin/nvx-bench-crypto" --client "$work/client" --server "$work/sim-pki" --password-file "$work/cert-pw" \
  --echo-port "$echo_port" >"$out/crypto.json"

# --- memory ---------------------------------------------------------------------------------------------
rep=1
step "a host's RSS over $rss_logins code logins"
load rss --server "127.0.0.1:$sim_port" --method code --workers 1 --count "$rss_logins"
stop_server "$sim_pid"
step "nvx-sim's RSS at 10,000 idle connections"
start_server sim-idle "$peers/nvx-sim" --port 0 --accounts "$work/accounts.txt" --pki "$work/sim-pki" \
  --max-connections 100000 --max-per-address 100000 --idle-seconds 600
idle_pid=$last_pid
"$bin/nvx-bench-net" idle --port "$port" --clients 10000 --seconds 3 >"$work/idle.out" &
idle_client=$!
sleep 2
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$idle_pid/status" 2>/dev/null)
threads=$(awk '/^Threads:/ { print $2 }' "/proc/$idle_pid/status" 2>/dev/null)
wait "$idle_client"
echo "{\"sim_rss_kb\":${rss:-0},\"sim_threads\":${threads:-0},\"client\":$(head -1 "$work/idle.out"),\"after\":$(sed -n 2p "$work/idle.out")}" >"$out/idle.json"
stop_server "$idle_pid"
stop_server "$echo_pid"

{
  cat "$out/run.part"
  echo "\"load_after\":\"$(cut -d' ' -f1-3 /proc/loadavg)\",\"seconds_taken\":$(($(date +%s) - started))}"
} >"$out/run.json"
rm -f "$out/run.part"
python3 "$root/bench/bench_table.py" "$out"
