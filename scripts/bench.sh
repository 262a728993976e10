#!/usr/bin/env bash
# `make bench`: every measurement beside its floor, in one run, on 127.0.0.1 only; one table printed,
# the figures saved as JSON in build/bench/ (bench.json, and each tool's own output beside it).
#   field records (GetField, SetField) against memchr/memcpy; LoadConfiguration of a 1 MiB INI against
#   one parse; a code login through engine and transport (nvx-load) against raw round trips of the same
#   frames to a trivial answering server (nvx-bench-net echo), on a connection of its own and persistent;
#   nvx-sim's capacity at 1, 8, 64, 256, 1024 clients against that server; certificate logins against
#   the client's OpenSSL operations and against a bare client of the protocol that makes the same
#   operations and exchanges without the engine (nvx-bench-crypto); a host's RSS over 100,000 code logins; nvx-sim's
#   RSS at 10,000 idle connections. No figure here is a test: nothing fails on a slow machine.
#   usage: scripts/bench.sh BUILD-DIR   (BENCH_SECONDS=2 per capacity run)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/native}" 2>/dev/null && pwd) || { echo "bench: no build directory ${1:-build/native}" >&2; exit 2; }
out=$root/build/bench
seconds=${BENCH_SECONDS:-2}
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
step() { echo "bench: $*" >&2; }

# --- in-process benchmarks (Google Benchmark) -------------------------------------------------------------
step "field records, configuration, in-process logins"
"$bin/nvx_bench" --benchmark_filter='Field|Large|Login' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_format=json --benchmark_out="$out/micro.json" >/dev/null 2>"$work/micro.err" ||
  { cat "$work/micro.err" >&2; exit 1; }

# --- the PKI, the accounts and the frames of the run ------------------------------------------------------
step "PKI and accounts"
"$peers/nvx-pki" all --ca "$work/ca" --server "$work/sim-pki" --client "$work/client" --password bench-cert-pw \
  --client-cn bench-client >"$work/pki.out" 2>&1 || { cat "$work/pki.out" >&2; exit 1; }
cp "$work/sim-pki/server.crt" "$work/client/"
echo bench-cert-pw >"$work/cert-pw"
{
  for i in $(seq 1 1024); do echo "u$i|pw-$i|$((100000 + i))|138$(printf %08d "$i")"; done
  for i in $(seq 1 64); do echo "c$i|cpw-$i|||mode=2|client=bench-client"; done
} >"$work/accounts.txt"
# A code login (phase 2, method 1) as the engine completes it, one line per account, for the raw driver.
for i in $(seq 1 1024); do
  echo "NVX|u$i|bench|5001|1|||pw-$i||||3|||2|1|||$((100000 + i))|1||nvxsim||"
done >"$work/code-logins.txt"
# The answer of the trivial server: an acceptance as nvx-sim gives it (41 fields, a token in field 39).
answer="NVX|5001|2|Y|0|login accepted|"
for _ in $(seq 6 38); do answer+="|"; done
answer+="T0KEN0123456789|"
echo "$answer" >"$work/answer.txt"

start_server sim "$peers/nvx-sim" --port 0 --accounts "$work/accounts.txt" --pki "$work/sim-pki" --max-connections 100000 \
  --max-per-address 100000 --lock-after 1000000
sim_pid=$last_pid
sim_port=$port
start_server echo "$bin/nvx-bench-net" echo --answer "$work/answer.txt"
echo_pid=$last_pid
echo_port=$port

drive() {  # drive NAME PORT CLIENTS [--connect] [--expect-accepted]
  local name=$1 p=$2 c=$3
  shift 3
  "$bin/nvx-bench-net" drive --port "$p" --requests "$work/code-logins.txt" --clients "$c" --seconds "$seconds" "$@" |
    sed "s/^{/{\"name\":\"$name\",/" >>"$out/net.jsonl"
}
load() {  # load NAME ARGS...
  local name=$1
  shift
  "$host/nvx-load" --accounts "$work/accounts.txt" --quiet --json --max-seconds 120 "$@" 2>>"$work/load.err" |
    sed "s/^{/{\"name\":\"$name\",/" >>"$out/load.jsonl"
}

# --- a code login through engine and transport against raw round trips ------------------------------------
step "code logins through the engine against raw round trips"
load engine-echo --server "127.0.0.1:$echo_port" --method code --workers 1 --count 20000 --relogin 1
drive raw-echo-connect "$echo_port" 1 --connect
drive raw-echo-persistent "$echo_port" 1
load engine-sim --server "127.0.0.1:$sim_port" --method code --workers 1 --count 20000 --relogin 1
drive raw-sim-connect "$sim_port" 1 --connect --expect-accepted

# --- capacity ---------------------------------------------------------------------------------------------
for c in 1 8 64 256 1024; do
  step "capacity at $c clients"
  drive "sim-persistent-$c" "$sim_port" "$c" --expect-accepted
  drive "echo-persistent-$c" "$echo_port" "$c"
  drive "sim-connect-$c" "$sim_port" "$c" --connect --expect-accepted
  drive "echo-connect-$c" "$echo_port" "$c" --connect
done

# --- certificate logins against their OpenSSL operations ----------------------------------------------
step "certificate logins"
"$bin/nvx-bench-crypto" --client "$work/client" --server "$work/sim-pki" --password-file "$work/cert-pw" \
  --echo-port "$echo_port" >"$out/crypto.json"
cert=(--server "127.0.0.1:$sim_port" --method cert --cert-folder "$work/client" --cert-password-file "$work/cert-pw")
load cert-1 "${cert[@]}" --workers 1 --duration 3
load cert-64 "${cert[@]}" --workers 64 --duration 3

# --- memory ---------------------------------------------------------------------------------------------
step "a host's RSS over 100,000 code logins"
load rss-100k --server "127.0.0.1:$sim_port" --method code --workers 1 --count 100000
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

python3 "$root/bench/bench_table.py" "$out"
