#!/usr/bin/env bash
# The Win32 build for real: nvx.exe with qvNorvessa.dll, the Win32 transport and crypto library, run
# under Wine in a host folder of its own, logs in against the Linux simulator on 127.0.0.1: an SMS
# pre-login, login and re-login, a code login, a wrong code, a server that answers twice, and a login
# while the server is stopped. Checks results, the closing of
# connections and the day's log (no credential in the clear, CR LF line ends).
#   usage: wine_e2e.sh WIN32-HOST-DIR NVX-SIM FIXTURES-DIR WINE-RUN
set -uo pipefail
hostdir=$1 sim=$2 fixtures=$3 winerun=$4

. "$(dirname "$0")/../lib/test_env.sh" e2e_wine nvx

[ -x "$sim" ] || fail "no native simulator at $sim"
mkdir -p "$work/host/NVXdll"
cp "$hostdir"/nvx.exe "$hostdir"/*.dll "$work/host/" || fail "no Win32 host in $hostdir"
cp "$fixtures/Norvessa.ini" "$work/host/NVXdll/"

start_sim "$sim" --accounts "$fixtures/accounts.txt" --outbox "$work/outbox.txt" || fail "the simulator did not start"

nvx() {  # runs nvx.exe; its output (CR LF removed) in out.txt
  capture "$winerun" "$work/host/nvx.exe" "$@"
}
expect() {  # every text must be in the last output
  for text in "$@"; do grep -qF -- "$text" "$work/out.txt" || fail "missing '$text'"; done
}

bob=(--server "127.0.0.1:$port" --account bob --password bob-pw-2290)
alice=(--server "127.0.0.1:$port" --account alice --password alice-pw-7741)

nvx prelogin "${bob[@]}" --policy 2 || fail "SMS pre-login failed"
expect "prelogin: NVX_RESULT_OK" "|code sent|139****0002|" "connection: closed by the engine"
code=$(awk '$1 == "bob" { c = $3 } END { print c }' "$work/outbox.txt")
[ ${#code} -eq 6 ] || fail "no SMS code in the outbox"

nvx relogin "${bob[@]}" --policy 2 --code "$code" || fail "SMS login and re-login failed"
expect "login: NVX_RESULT_OK" "|login accepted|" "relogin: NVX_RESULT_OK" "|re-login accepted|" "connection: open"

nvx login "${alice[@]}" --policy 1 --code 318272 || fail "code login failed"
expect "login: NVX_RESULT_OK" "|login accepted|"

nvx login "${alice[@]}" --policy 1 --code 000000 && fail "a wrong code was accepted"
expect "login: NVX_RESULT_REFUSED" "NVX|5001|2|N|4|wrong code|" "connection: closed by the engine"

# A server that answers twice: the re-login's send finds the stale second answer and fails.
stop_sim
start_sim "$sim" --accounts "$fixtures/accounts.txt" --fault double-answer || fail "the double-answer simulator did not start"
alice=(--server "127.0.0.1:$port" --account alice --password alice-pw-7741)
nvx relogin "${alice[@]}" --policy 1 --code 318272 && fail "a re-login took a stale answer"
expect "login: NVX_RESULT_OK" "relogin: NVX_RESULT_COMM" \
  "message: VUVuravE: the server sent an answer that was not asked for (127.0.0.1:$port: " \
  " bytes came before the request was sent; connection closed)"
grep -q '^5001-9 alice' "$work/sim.out" && fail "the re-login after a stale answer was sent"

stop_sim
nvx login "${alice[@]}" --policy 1 --code 318272 --timeout 3000 && fail "a login without a server succeeded"
expect "login: NVX_RESULT_COMM" "message: VUVuravE: cannot connect to the server (127.0.0.1:$port: "

log=$(ls "$work/host/NVXdll"/NVX*.txt 2>/dev/null | head -1)
[ -n "$log" ] || fail "no day's log in NVXdll"
for secret in bob-pw-2290 alice-pw-7741 318272 "$code"; do
  grep -qF -- "$secret" "$log" && fail "credential in the clear in the day's log: $secret"
done
tokens=$(iconv -f GBK -t UTF-8 "$log" | tr -d '\r' | grep -E '\]应答\(CID=' | awk -F'|' 'NF > 40 && $40 != "" && $40 != "******"' | wc -l)
[ "$tokens" -eq 0 ] || fail "$tokens re-login tokens in the clear in the day's log"
lines=$(wc -l <"$log")
crlf=$(grep -c $'\r$' "$log")
[ "$lines" -gt 0 ] && [ "$lines" -eq "$crlf" ] || fail "the day's log lines do not all end in CR LF ($crlf of $lines)"
echo "e2e_wine: SMS pre-login, login, re-login, code login, wrong code, double answer and stopped server under Wine: as expected ($lines log lines)"
grep -F "message:" "$work/out.txt"
