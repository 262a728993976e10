#!/usr/bin/env bash
# ctest nvx_load: nvx-load against an nvx-sim of its own on 127.0.0.1, briefly: code logins with
# re-logins (JSON and SVG), SMS logins through the outbox, certificate logins over a PKI made for the
# run, a wrong code counted by its reason, and a target that is no loopback address refused.
#   usage: load_test.sh HOST-DIR PEERS-BIN-DIR
set -uo pipefail
host=$1
peers=$2
load=$host/nvx-load
. "$(dirname "$0")/../../tests/lib/test_env.sh" nvx_load nvx-load
failures=0
check() {  # check NAME CONDITION-STATUS: the step's outcome; when it failed, what nvx-load said ($out)
  if [ "$2" -eq 0 ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    failures=$((failures + 1))
    echo "--- nvx-load said:"
    printf '%s\n' "${out:-}"
  fi
}

{
  echo "# nvx-load test accounts"
  for i in 1 2 3; do echo "user$i|secret-$i|10000$i|1380000000$i"; done
  echo "wrong1|secret-w|999999|"
  for i in 1 2; do echo "cert$i|cert-secret-$i|||mode=2|client=load-client"; done
} >"$work/accounts.txt"

"$peers/nvx-pki" all --ca "$work/ca" --server "$work/sim-pki" --client "$work/client" --password load-pw \
  --client-cn load-client >"$work/pki.out" 2>&1 || { cat "$work/pki.out"; exit 1; }
cp "$work/sim-pki/server.crt" "$work/client/"
echo load-pw >"$work/cert-password"

start_sim "$peers/nvx-sim" --accounts "$work/accounts.txt" --pki "$work/sim-pki" --outbox "$work/outbox.txt" \
  --prelogin-limit 1000000 --prelogin-seconds 1 || fail "nvx-sim did not start"
server=(--server "127.0.0.1:$port" --accounts "$work/accounts.txt" --max-seconds 60 --quiet)

out=$("$load" "${server[@]}" --method code --workers 3 --count 300 --relogin 1 --json --svg "$work/code.svg")
check "code logins: all 300 accepted, exit 0" $?
grep -q '"logins":300,' <<<"$out"; check "code logins: JSON counts 300 logins" $?
grep -q '"phase":"relogin","calls":300,"ok":300' <<<"$out"; check "code logins: 300 re-logins" $?
grep -q '"errors":\[\]' <<<"$out"; check "code logins: no errors" $?
grep -qE '"cpu_ms_per_login":[0-9.]*[1-9][0-9]*,"cpu_user_ms_per_login":[0-9.]+,"cpu_system_ms_per_login":[0-9.]+' <<<"$out"
check "code logins: CPU per login measured, user and system apart" $?
grep -q '<svg' "$work/code.svg" && grep -q 'latency histogram' "$work/code.svg"; check "code logins: SVG drawn" $?

# Each SMS login opens two connections (pre-login, login) that the client closes, leaving each local
# port in TIME_WAIT; at full speed a second of them (about 14000 on a fast machine) used up the loopback
# ports that connect() may take towards one server (Linux reuses a TIME_WAIT port only once it is a
# second old), and logins failed with "Cannot assign requested address". A simulator that holds each
# answer (--fault delay:1, sent at its next 100 ms sweep) keeps the step far below that on any machine.
stop_sim
start_sim "$peers/nvx-sim" --accounts "$work/accounts.txt" --pki "$work/sim-pki" --outbox "$work/outbox.txt" --fault delay:1 \
  --prelogin-limit 1000000 --prelogin-seconds 1 || fail "nvx-sim (answers after 1 ms) did not start"
out=$("$load" --server "127.0.0.1:$port" --accounts "$work/accounts.txt" --max-seconds 60 --quiet \
  --method sms --outbox "$work/outbox.txt" --workers 2 --duration 1 2>&1)
check "SMS logins for one second: exit 0" $?
grep -qE '^sms +prelogin' <<<"$out" && grep -qE '^sms +login' <<<"$out"; check "SMS logins: both phases in the table" $?
stop_sim
start_sim "$peers/nvx-sim" --accounts "$work/accounts.txt" --pki "$work/sim-pki" --outbox "$work/outbox.txt" \
  --prelogin-limit 1000000 --prelogin-seconds 1 || fail "nvx-sim did not start again"
server=(--server "127.0.0.1:$port" --accounts "$work/accounts.txt" --max-seconds 60 --quiet)

out=$("$load" "${server[@]}" --method cert --cert-folder "$work/client" --cert-password-file "$work/cert-password" \
  --workers 2 --count 10 --json)
check "certificate logins: exit 0" $?
grep -q '"logins":10,' <<<"$out"; check "certificate logins: 10 accepted" $?

# nvx-load's copy of the accounts holds a wrong typed code for user3: its logins are refused by reason.
sed 's/^user3|secret-3|100003|/user3|secret-3|000000|/' "$work/accounts.txt" >"$work/load-accounts.txt"
out=$("$load" --server "127.0.0.1:$port" --accounts "$work/load-accounts.txt" --max-seconds 60 --quiet \
  --method code --workers 3 --count 6 2>&1)
status=$?
[ "$status" -eq 1 ]; check "a wrong code: exit 1 (status $status)" $?
grep -q '2 x REFUSED (0): wrong code' <<<"$out"; check "a wrong code: two refusals counted by reason" $?

out=$("$load" "${server[@]}" --method code --workers 1 --count 2 --config /dev/null 2>&1)
[ $? -eq 1 ] && grep -q 'FAILED (-2)' <<<"$out"; check "no policies configured: the engine's failures counted" $?

"$load" --server 192.0.2.1:7001 --accounts "$work/accounts.txt" --method code >/dev/null 2>"$work/remote.err"
[ $? -eq 2 ] && grep -q 'not a loopback address' "$work/remote.err"; check "a remote target is refused" $?

exit $((failures > 0))
