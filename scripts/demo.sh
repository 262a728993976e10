#!/usr/bin/env bash
# The end-to-end tour of `make demo`: starts the login server simulator on a free port of 127.0.0.1, lays
# out NVXdll/ beside the built command-line host, and runs code and SMS logins through the engine and the
# reference transport, one line per step. Exits 0 only when every step gave the expected result.
#   usage: scripts/demo.sh BUILD-DIR     (for example build/native)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/native}" 2>/dev/null && pwd) || { echo "demo: no build directory ${1:-build/native}" >&2; exit 2; }
host=$build/host
nvx=$host/nvx
sim=$build/peers/bin/nvx-sim
for f in "$nvx" "$sim"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first (make demo builds the native preset)" >&2; exit 2; }
done

# The sample configuration with Chinese (GBK) display names; the demo's own one until it exists.
ini=$root/tests/fixtures/ini/sample/Norvessa.ini
[ -f "$ini" ] || ini=$root/scripts/demo/Norvessa.ini
accounts=$root/scripts/demo/accounts.txt
account=alice
password=alice-secret-1
typed_code=481516

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$host/NVXdll"
mkdir -p "$host/NVXdll"
cp "$ini" "$host/NVXdll/Norvessa.ini"

start_sim() {
  "$sim" --port 0 --accounts "$accounts" --outbox "$work/outbox.txt" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")
    [ -n "$port" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "demo: the simulator did not start:" >&2
  cat "$work/sim.out" >&2
  exit 1
}

stop_sim() {
  kill "$sim_pid" && wait "$sim_pid"
  sim_pid=
}

failed=0
step_number=0
say_step() {  # name result time detail [expected]
  step_number=$((step_number + 1))
  local mark="ok  "
  if [ -n "${5:-}" ] && [ "$2" != "$5" ]; then
    mark="FAILED (expected $5)"
    failed=1
  fi
  printf '%2d  %-34s %-19s %9s  %-4s  %s\n' "$step_number" "$1" "$2" "$3" "$mark" "$4"
}

# Runs one nvx login command and prints a step line for each export call it made.
#   flow "name[,name...]" "expected[,expected...]" extra-check nvx-args...
# extra-check is a text the output must hold ("" for none).
flow() {
  local names expected check out rc i=0
  IFS=, read -r -a names <<<"$1"
  IFS=, read -r -a expected <<<"$2"
  check=$3
  shift 3
  out=$("$nvx" "$@" 2>&1)
  rc=$?
  echo "$out" >>"$work/nvx.out"
  while IFS= read -r line; do
    local result time detail conn
    result=$(sed -E 's/^[a-z]+: ([A-Z_]+|unknown result) \(.*$/\1/' <<<"$line")
    time=$(sed -E 's/^.*\(([0-9.]+ ms)\)$/\1/' <<<"$line")
    # The answer's reason text (field 5) or the engine's or transport's message.
    detail=$(awk -v n=$((i + 1)) '/^  (answer|message):/ { if (++k == n) { sub(/^  (answer|message): /, ""); print } }' <<<"$out")
    if [[ "$detail" == NVX\|* ]]; then detail=$(cut -d'|' -f6 <<<"$detail"); fi
    conn=$(awk -v n=$((i + 1)) '/^  connection:/ { if (++k == n) { sub(/^  connection: /, ""); print } }' <<<"$out")
    [ -n "$conn" ] && detail="$detail; connection $conn"
    say_step "${names[$i]:-call $((i + 1))}" "$result" "$time" "$detail" "${expected[$i]:-}"
    i=$((i + 1))
  done < <(grep -E '^[a-z]+: ' <<<"$out" | grep -E '\((([0-9.]+) ms)\)$')
  if [ "$i" -ne "${#expected[@]}" ]; then
    say_step "${names[0]}" "no result" "-" "$(head -1 <<<"$out")" "${expected[0]}"
  fi
  if [ -n "$check" ] && ! grep -qF "$check" <<<"$out"; then
    say_step "${names[0]}: $check" "missing" "-" "" "present"
  fi
  return $rc
}

echo "qvNorvessa demo: engine, reference transport and login server simulator on 127.0.0.1"
echo

out=$("$nvx" version) || failed=1
echo "$out"
out=$("$nvx" init) || failed=1
echo "$out"
echo

start_sim
echo "nvx-sim listening on 127.0.0.1:$port (accounts: $accounts)"
echo

policies=$("$nvx" policies) || failed=1
echo "$policies"
code_policy=$(awk '$2 == "code" { print $1; exit }' <<<"$policies")
sms_policy=$(awk '$2 == "SMS" { print $1; exit }' <<<"$policies")
if [ -z "$code_policy" ] || [ -z "$sms_policy" ]; then
  echo "demo: the configuration offers no code or no SMS policy" >&2
  exit 1
fi
echo

server=(--server "127.0.0.1:$port" --account "$account" --password "$password")
printf '    %-34s %-19s %9s  %-4s  %s\n' step result time "" detail
count=$(sed -n 's/^policies: \([0-9]*\)$/\1/p' <<<"$policies")
say_step "policy list" "$count policies" "-" "code policy $code_policy, SMS policy $sms_policy" "$count policies"

flow "SMS pre-login" NVX_RESULT_OK "connection: closed by the engine" prelogin "${server[@]}" --policy "$sms_policy"
sms_code=$(awk -v a="$account" '$1 == a { c = $3 } END { print c }' "$work/outbox.txt" 2>/dev/null)
if [ -n "$sms_code" ]; then
  say_step "SMS code from the outbox" "read" "-" "6 digits" "read"
else
  say_step "SMS code from the outbox" "missing" "-" "" "read"
fi
flow "SMS login,re-login" NVX_RESULT_OK,NVX_RESULT_OK "" relogin "${server[@]}" --policy "$sms_policy" --code "$sms_code"
flow "code login" NVX_RESULT_OK "connection: open" login "${server[@]}" --policy "$code_policy" --code "$typed_code"
flow "wrong code" NVX_RESULT_REFUSED "connection: closed by the engine" login "${server[@]}" --policy "$code_policy" --code 000000
stop_sim
flow "login while the server is stopped" NVX_RESULT_COMM "cannot connect" login "${server[@]}" --policy "$code_policy" --code "$typed_code" --timeout 2000

# The day's log must hold no credential in the clear: passwords, codes, re-login tokens.
log=$(ls "$host/NVXdll"/NVX*.txt 2>/dev/null | tail -1)
leaks=0
for secret in "$password" "$typed_code" "$sms_code"; do
  [ -n "$secret" ] && grep -qF -- "$secret" "$log" && leaks=$((leaks + 1))
done
# Answer field 39 (the token) of the login and re-login answers.
tokens=$(iconv -f GBK -t UTF-8 "$log" | grep -E '\]应答\(CID=' | awk -F'|' 'NF > 40 && $40 != "" && $40 != "******"' | wc -l)
leaks=$((leaks + tokens))
if [ "$leaks" -eq 0 ]; then
  say_step "no credential in the day's log" "clean" "-" "$(wc -l <"$log") lines in $(basename "$log")" clean
else
  say_step "no credential in the day's log" "$leaks leaks" "-" "$log" clean
fi

echo
if [ "$failed" -eq 0 ]; then
  echo "demo: every step gave the expected result"
else
  echo "demo: some steps did not give the expected result; nvx said:" >&2
  cat "$work/nvx.out" >&2
fi
exit "$failed"
