#!/usr/bin/env bash
# The Win32 nvx.exe under Wine: one row per exit code and help form, and the ways of giving a secret,
# against the native simulator on 127.0.0.1; an answer holding terminal controls, from a canned server,
# shown escaped.
#   usage: wine_cli_test.sh WIN32-HOST-DIR NVX-SIM FIXTURES-DIR WINE-RUN
set -uo pipefail
hostdir=$1 sim=$2 fixtures=$3 winerun=$4

. "$(dirname "$0")/../../../tests/lib/test_env.sh" wine_cli nvx

[ -x "$sim" ] || fail "no native simulator at $sim"
mkdir -p "$work/host/NVXdll" "$work/bare"
cp "$hostdir"/nvx.exe "$hostdir"/*.dll "$work/host/" || fail "no Win32 host in $hostdir"
cp "$hostdir"/nvx.exe "$hostdir"/*.dll "$work/bare/"
cp "$fixtures/Norvessa.ini" "$work/host/NVXdll/"
printf 'alice-pw-7741\r\n' >"$work/host/pw.txt"

start_sim "$sim" --accounts "$fixtures/accounts.txt" || fail "the simulator did not start"

failures=0
rows=0
# row NAME EXIT TEXT DIR STDIN ENV... -- ARGS...: runs nvx.exe in DIR; TEXT must be in its output.
row() {
  local name=$1 want=$2 text=$3 dir=$4 input=$5
  shift 5
  local env=()
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  rows=$((rows + 1))
  (cd "$work/$dir" && capture env "${env[@]}" "$winerun" ./nvx.exe "$@" <<<"$input")
  local got=$?
  if [ "$got" -ne "$want" ] || ! grep -qF -- "$text" "$work/out.txt"; then
    echo "wine_cli: $name: exit $got (expected $want), output:" >&2
    cat "$work/out.txt" >&2
    failures=$((failures + 1))
  fi
}
alice=(--server "127.0.0.1:$port" --account alice --policy 1)
row help 0 "usage: nvx" host "" -- --help
row help_command 0 "usage: nvx login" host "" -- help login
row version 0 "nvx 1.1.2012.0718" host "" -- --version
row version_of_the_engine 0 "engine 1.1.2012.0718" host "" -- --version
row unknown_command 2 "unknown command frob" host "" -- frob
row unknown_option 2 "unknown option --frob for login" host "" -- login --frob 1
row missing_required 2 "login needs --policy" host "" -- login --server 127.0.0.1:1 --account alice
row ok_from_environment 0 "login: NVX_RESULT_OK" host "" NVX_PASSWORD=alice-pw-7741 NVX_CODE=318272 -- login "${alice[@]}"
row ok_from_file_and_stdin 0 "login: NVX_RESULT_OK" host "318272" -- login "${alice[@]}" --password-file pw.txt --code-stdin
row argument_warns 0 "warning: --password" host "" NVX_CODE=318272 -- login "${alice[@]}" --password alice-pw-7741
row refused 1 "login: NVX_RESULT_REFUSED" host "" NVX_PASSWORD=alice-pw-7741 NVX_CODE=000000 -- login "${alice[@]}"
row engine_failure 4 "prelogin: NVX_RESULT_FAILED" host "" NVX_PASSWORD=alice-pw-7741 -- prelogin "${alice[@]}"
row policy_not_configured 5 "policy 7 is not configured" host "" NVX_PASSWORD=x NVX_CODE=y -- \
  login --server "127.0.0.1:$port" --account alice --policy 7
row no_base_folder 5 "NVXdll" bare "" -- policies
row doctor 0 "ok    transport                Z:" host "" -- doctor --server "127.0.0.1:$port"
row doctor_no_base_folder 5 "fail  base folder" bare "" -- doctor
# The log reader on the demo's day, its GBK read through code page 936 (Wine sees / as drive Z:).
demo_log="Z:$(cd "$(dirname "$0")" && pwd)/fixtures/demo_day.log"
row log 0 "108 lines, 17 logins, 32 exchanges" host "" -- log "$demo_log"
row log_names_in_utf8 0 "[NVX]参考CA:证书密码错误" host "" -- log "$demo_log" --result failed
stop_sim
# A server's answer that would retitle and clear the terminal: shown escaped, in the answer and the log.
start_sim "$(dirname "$0")/canned_server.py" 'NVX|5001|2|N|4|\x1b]0;owned\x07\x1b[2J|' --seconds 120 ||
  fail "the canned server did not start"
row hostile_answer_escaped 1 'answer: NVX|5001|2|N|4|\x1B]0;owned\x07\x1B[2J|' host "" NVX_PASSWORD=x NVX_CODE=y -- \
  login --server "127.0.0.1:$port" --account alice --policy 1 --verbose
if grep -q $'[\x1b\x07]' "$work/out.txt"; then
  echo "wine_cli: hostile_answer_escaped: a control byte reached the terminal" >&2
  failures=$((failures + 1))
fi
row hostile_log_escaped 0 '\x1B]0;owned\x07\x1B[2J' host "" -- log --today
if grep -q $'[\x1b\x07]' "$work/out.txt"; then
  echo "wine_cli: hostile_log_escaped: a control byte reached the terminal" >&2
  failures=$((failures + 1))
fi
stop_sim
row communication 3 "login: NVX_RESULT_COMM" host "" NVX_PASSWORD=alice-pw-7741 NVX_CODE=318272 -- \
  login "${alice[@]}" --timeout 2000

[ "$failures" -eq 0 ] || fail "$failures of $rows rows failed"
echo "wine_cli: $rows rows of nvx.exe under Wine gave their exit codes"
