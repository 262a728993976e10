#!/usr/bin/env bash
# ctest nvx_load: nvx-load against an nvx-sim of its own on 127.0.0.1, briefly: code logins with
# re-logins (JSON and SVG), SMS logins through the outbox, certificate logins over a PKI made for the
# run, a wrong code counted by its reason, targets that are no loopback address (or no number) refused,
# by the parent and by a worker, the usage conventions, and the workers ending with their parent after
# SIGTERM, SIGINT and SIGKILL.
#   usage: load_test.sh HOST-DIR PEERS-BIN-DIR
set -uo pipefail
host=$1
peers=$2
load=$host/nvx-load
. "$(dirname "$0")/../../tests/lib/test_env.sh" nvx_load nvx-load
failures=0
check() {  # check NAME CONDITION-STATUS
  if [ "$2" -eq 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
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
grep -q '<svg' "$work/code.svg" && grep -q 'latency histogram' "$work/code.svg" && grep -q 'login, accepted' "$work/code.svg" &&
  grep -q ' ms</text>' "$work/code.svg"; check "code logins: SVG drawn, with its legend and ticks" $?

# Counted, not timed: each SMS login takes two connections (the pre-login closes its own), and a second
# of them at full speed (about 14,000) used up the ephemeral ports that connect() may take for one server
# address (half the range, each held 60 s in TIME_WAIT), so that the step failed with "Cannot assign
# requested address" whenever the machine was fast.
out=$("$load" "${server[@]}" --method sms --outbox "$work/outbox.txt" --workers 2 --count 1000 2>&1)
check "SMS logins: exit 0" $?
[ $? -eq 0 ] || echo "$out"
grep -qE '^sms +prelogin' <<<"$out" && grep -qE '^sms +login' <<<"$out"; check "SMS logins: both phases in the table" $?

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
for target in 127.0.0.08 127.+0.0.1 example.org; do
  "$load" --server "$target:$port" --accounts "$work/accounts.txt" --method code >/dev/null 2>"$work/remote.err"
  [ $? -eq 2 ] && grep -q 'not a numeric IPv4 address' "$work/remote.err"; check "$target: no number, refused" $?
done
out=$("$load" --server "localhost:$port" --accounts "$work/accounts.txt" --max-seconds 60 --quiet --method code --workers 1 --count 2)
check "localhost: resolved to loopback, logs in" $?

# A worker started on its own checks its target too.
printf 'address=192.0.2.1\nport=7001\nmethod=code\nparent=%s\n' $$ >"$work/job.txt"  # this shell is its parent
"$load" --worker <"$work/job.txt" >"$work/worker.out"
status=$?
[ "$status" -eq 3 ] && grep -q '^X .*192.0.2.1.*not a loopback' "$work/worker.out"; check "a worker refuses a remote target (status $status)" $?

# The conventions: help on standard output, the version, a usage error.
"$load" --help >"$work/help.out" 2>"$work/help.err"
[ $? -eq 0 ] && grep -q '^usage: nvx-load' "$work/help.out" && grep -q 'Linux only' "$work/help.out" &&
  grep -q '^  3  the run could not be set up' "$work/help.out" && [ ! -s "$work/help.err" ]
check "--help: exit 0, the usage with the exit codes on standard output" $?
[ "$("$load" --version)" = "nvx-load 1.1.2012.0718" ]; check "--version" $?
"$load" --workers 0 >/dev/null 2>&1; [ $? -eq 2 ]; check "a bad value: exit 2" $?

# The README's exit-status table states the codes of the help's table.
help_codes=$("$load" --help | sed -n '/^Exit status:/,/^$/s/^  \([0-9][0-9]*\)  .*/\1/p' | sort -n)
readme_codes=$(sed -n 's/^| \([0-9][0-9]*\) | .*/\1/p' "$(dirname "$0")/README.md" | sort -n)
check "the README's exit statuses are the help's ($(echo $help_codes))" "$([ -n "$help_codes" ] && [ "$help_codes" = "$readme_codes" ]; echo $?)"
# The README's option table names the options of --help, no more and no fewer.
help_options=$("$load" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | sort)
readme_options=$(grep '^| `--' "$(dirname "$0")/README.md" | cut -d'|' -f2 | grep -o -- '--[a-z-]*' | sort -u)
[ "$help_options" = "$readme_options" ] || diff <(echo "$help_options") <(echo "$readme_options")
check "the README's option table matches --help" $([ "$help_options" = "$readme_options" ]; echo $?)

# Signals: SIGTERM and SIGINT of nvx-load end its workers and remove its work folder; after SIGKILL of
# nvx-load its workers end on their own and remove their folders.
gone() {  # gone PGREP-ARGS...: no such process within 3 s
  local _
  for _ in $(seq 60); do pgrep "$@" >/dev/null || return 0; sleep 0.05; done
  return 1
}
for signal in TERM INT KILL; do
  tmp="$work/tmp-$signal"
  mkdir -p "$tmp"
  TMPDIR="$tmp" "$load" "${server[@]}" --method code --workers 2 --duration 30 >"$work/signal.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do [ "$(pgrep -fc "$tmp/nvx-load-.*/w[01]/nvx-load --worker")" -eq 2 ] && break; sleep 0.05; done
  check "SIG$signal: two workers running" "$([ "$(pgrep -fc "$tmp/nvx-load-.*/w[01]/nvx-load --worker")" -eq 2 ]; echo $?)"
  kill -s "$signal" "$pid"
  wait "$pid" 2>/dev/null
  rc=$?
  check "SIG$signal: nvx-load ended with 128 + the signal ($rc)" "$([ $rc -eq $((128 + $(kill -l "$signal"))) ]; echo $?)"
  check "SIG$signal: no worker left" "$(gone -f "$tmp/nvx-load-"; echo $?)"
  check "SIG$signal: the work folder removed" "$([ -z "$(ls -A "$tmp")" ]; echo $?)"
done

exit $((failures > 0))
