#!/usr/bin/env bash
# The end-to-end tour of `make demo`: makes a PKI for the run with nvx-pki (a CA, the server's
# certificate and key for the simulator, a client certificate with its password-protected key for the
# reference plug-in in NVXdll/refca), checks the installation with nvx doctor, starts the login server
# simulator on a free port of 127.0.0.1, runs code, SMS and certificate logins through the built
# command-line host, the engine, the reference transport and the reference plug-in, one line per export
# call, and reads the day's log back with nvx log (text and an HTML page). No secret is given on a
# command line: passwords come from files, the environment and standard input. Exits 0 only when every
# step gave the expected result.
# With a Win32 build directory too, a short Win32 leg follows the Linux tour in the same table: nvx.exe,
# qvNorvessa.dll and the Win32 reference plug-in under Wine, on the same PKI and simulator.
#   usage: scripts/demo.sh BUILD-DIR [WIN32-BUILD-DIR]     (for example build/native build/win32)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/native}" 2>/dev/null && pwd) || { echo "demo: no build directory ${1:-build/native}" >&2; exit 2; }
win32_build=
if [ -n "${2:-}" ]; then
  win32_build=$(cd "$2" 2>/dev/null && pwd) || { echo "demo: no Win32 build directory $2" >&2; exit 2; }
  for f in "$win32_build/host/nvx.exe" "$win32_build/peers/bin/NVX_refca.dll"; do
    [ -e "$f" ] || { echo "demo: $f is missing; build the win32 preset first" >&2; exit 2; }
  done
fi
host=$build/host
nvx=$host/nvx
sim=$build/peers/bin/nvx-sim
nvx_pki=$build/peers/bin/nvx-pki
plugin=$build/peers/bin/NVX_refca.so
for f in "$nvx" "$sim" "$nvx_pki" "$plugin"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build first (make demo builds the native preset)" >&2; exit 2; }
done

# The sample configuration with Chinese (GBK) display names; the demo's own one until it exists.
ini=$root/tests/fixtures/ini/sample/Norvessa.ini
[ -f "$ini" ] || ini=$root/scripts/demo/Norvessa.ini
accounts=$root/scripts/demo/accounts.txt
account=alice
password=alice-secret-1
typed_code=481516
cert_password=demo-cert-pw-1
cert_password_2=demo-cert-pw-2
grace_password=grace-secret-7
grace_password_2=grace-secret-8

. "$root/cmake/wine-session.sh"
work=$(mktemp -d)
chmod 700 "$work"
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  wine_session_end
  rm -rf "$work"
}
trap cleanup EXIT

# Secrets go to nvx through files (mode 600), the environment and standard input, never the command line.
umask 077
secret_file() {  # secret_file NAME VALUE: the file's path
  printf '%s\n' "$2" >"$work/$1"
  echo "$work/$1"
}

rm -rf "$host/NVXdll"
mkdir -p "$host/NVXdll/refca"
cp "$ini" "$host/NVXdll/Norvessa.ini"
cp "$plugin" "$host/NVXdll/refca/"

. "$root/tests/lib/listening.sh"
start_sim() {
  : >"$work/sim.out"  # (emptied first: an earlier simulator's "listening" line is not this one's)
  "$sim" --port 0 --accounts "$accounts" --pki "$work/sim-pki" --outbox "$work/outbox.txt" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  wait_listening "$sim_pid" "$work/sim.out" && return 0
  echo "demo: the simulator did not start:" >&2
  cat "$work/sim.out" >&2
  exit 1
}

stop_sim() {
  kill "$sim_pid" && wait "$sim_pid"
  sim_pid=
}

nvx_run=("$nvx")  # how flow runs nvx (nvx.exe under Wine in the Win32 leg)
failed=0
step_number=0
say_step() {  # name result time detail [expected]
  step_number=$((step_number + 1))
  local mark="ok  "
  if [ -n "${5:-}" ] && [ "$2" != "$5" ]; then
    mark="FAILED (expected $5)"
    failed=1
  fi
  printf '%2d  %-38s %-19s %9s  %-4s  %s\n' "$step_number" "$1" "$2" "$3" "$mark" "$4"
}

# One line per export call of nvx's output: label, result, time, detail (the answer's reason text, field
# 5, or the message), connection, and the exchanges it logged: 1, 2, 9 for the phases of 5001, U for a
# certificate upload, D for a download (so "1U2" is a prepare, an upload and a login).
calls() {
  awk '
    function flush() { if (label != "") printf "%s\t%s\t%s\t%s\t%s\t%s\n", label, result, time, detail, conn, route }
    /^[a-z-]+: [A-Z_]+ \([0-9.]+ ms\)$/ {
      flush()
      label = $1; sub(/:$/, "", label); result = $2
      time = $0; sub(/^.*\(/, "", time); sub(/\)$/, "", time)
      detail = ""; conn = ""; route = ""; last = ""
      next
    }
    /^  (answer|message): / {
      detail = $0; sub(/^  (answer|message): /, "", detail)
      if (detail ~ /^NVX\|/) { split(detail, f, "|"); detail = f[6] }
      next
    }
    /^  connection: / { conn = $0; sub(/^  connection: /, "", conn); next }
    /^  log: \[NVX\]\[5001-[0-9]\]请求/ { match($0, /5001-[0-9]/); route = route substr($0, RSTART + 5, 1); last = ""; next }
    /^  log: \[NVX\]\[上传证书\]请求/ { if (last != "U") route = route "U"; last = "U"; next }
    /^  log: \[NVX\]\[下载证书\]请求/ { if (last != "D") route = route "D"; last = "D"; next }
    END { flush() }
  '
}

# Runs one nvx command (or chain) and prints a step line for each export call it made.
#   flow "name[;name...]" "expected[;expected...]" extra-check nvx-args...
# An expected item is a result ("NVX_RESULT_OK") or a result and the exchanges ("NVX_RESULT_OK/1U2";
# "NVX_RESULT_FAILED/" for a call that sent nothing). extra-check is a text the output must hold ("" for
# none).
flow() {
  local names expected check out i=0
  IFS=';' read -r -a names <<<"$1"
  IFS=';' read -r -a expected <<<"$2"
  check=$3
  shift 3
  # --verbose right after the first command: the commands of a chain take it from there.
  out=$("${nvx_run[@]}" "$1" --verbose "${@:2}" 2>&1 <"${flow_stdin:-/dev/null}" | tr -d '\r')
  echo "$out" >>"$work/nvx.out"
  while IFS=$'\t' read -r label result time detail conn route; do
    local want=${expected[$i]:-} got=$result shown=$detail
    [[ "$want" == */* ]] && got="$result/$route"
    [ -n "$route" ] && shown="$shown; exchanges $route"
    [ -n "$conn" ] && shown="$shown; connection $conn"
    say_step "${names[$i]:-$label}" "$got" "$time" "$shown" "$want"
    i=$((i + 1))
  done < <(calls <<<"$out")
  if [ "$i" -ne "${#expected[@]}" ]; then
    say_step "${names[0]}" "$i calls" "-" "$(head -1 <<<"$out")" "${#expected[@]} calls"
  fi
  if [ -n "$check" ] && ! grep -qF -- "$check" <<<"$out"; then
    say_step "${names[0]}: $check" "missing" "-" "" "present"
  fi
}

echo "qvNorvessa demo: engine, reference transport, reference plug-in and login server simulator on 127.0.0.1"
echo

out=$("$nvx" version) || failed=1
echo "$out"
out=$("$nvx" init) || failed=1
echo "$out"
echo

# The PKI of this run: nothing of it is in the repository.
if ! "$nvx_pki" all --ca "$work/ca" --server "$work/sim-pki" --client "$host/NVXdll/refca" \
     --password-file "$(secret_file cert.pw "$cert_password")" --client-cn demo-client >"$work/pki.out" 2>&1; then
  echo "demo: nvx-pki failed:" >&2
  cat "$work/pki.out" >&2
  exit 1
fi
echo "PKI made by nvx-pki: CA in $work/ca, server credentials in $work/sim-pki,"
echo "  client certificate and key (password-protected) in $host/NVXdll/refca"

start_sim
echo "nvx-sim listening on 127.0.0.1:$port (accounts: $accounts)"
echo

policies=$("$nvx" policies) || failed=1
echo "$policies"
code_policy=$(awk '$2 == "code" { print $1; exit }' <<<"$policies")
sms_policy=$(awk '$2 == "SMS" { print $1; exit }' <<<"$policies")
cert_policy=$(awk '$2 == "certificate" { print $1; exit }' <<<"$policies")
if [ -z "$code_policy" ] || [ -z "$sms_policy" ] || [ -z "$cert_policy" ]; then
  echo "demo: the configuration offers no code, SMS or certificate policy" >&2
  exit 1
fi
echo

server=(--server "127.0.0.1:$port" --account "$account" --password-file "$(secret_file alice.pw "$password")")
at() { echo --server "127.0.0.1:$port" --account "$1" --password-file "$(secret_file "$1.pw" "$2")" --policy "$cert_policy"; }
cert_pw_file=$(secret_file cert.pw "$cert_password")
cert_pw_2_file=$(secret_file cert2.pw "$cert_password_2")
echo "Columns: step number; what the step does; result: the export's result (NVX_RESULT_OK, ...), or"
echo "CHANGED/NOT_CHANGED for a password change, DONE for NVX_ExitInstance, ACCEPTED for the server's own"
echo "password change; after a '/' the exchanges the call logged: 1, 2, 9 for the phases of function 5001"
echo "(1 SMS request or certificate prepare, 2 login, 9 re-login), U a certificate upload, D a download;"
echo "time of the call; ok when the result is the expected one; detail: the answer's reason (field 5) or"
echo "the engine's message, the exchanges and whether the engine left the connection open."
echo "Secrets reach nvx from files (--password-file, --code-file), standard input (--code-stdin) and the"
echo "environment (NVX_CODE, NVX_CERT_PASSWORD), never from a command line."
echo
printf '    %-38s %-19s %9s  %-4s  %s\n' step result time "" detail
count=$(sed -n 's/^policies: \([0-9]*\)$/\1/p' <<<"$policies")
say_step "policy list" "$count policies" "-" "code $code_policy, SMS $sms_policy, certificate $cert_policy" "$count policies"

# The installation as the engine sees it, the plug-in's entry points and the server, with nvx doctor.
"$nvx" doctor --server "127.0.0.1:$port" >"$work/doctor.out" 2>&1
doctor_rc=$?
doctor_summary=$(sed -n 's/^doctor: //p' "$work/doctor.out")
cat "$work/doctor.out" >>"$work/nvx.out"
say_step "installation check (nvx doctor)" "exit $doctor_rc" "-" "$doctor_summary" "exit 0"

flow "SMS pre-login" NVX_RESULT_OK/1 "connection: closed by the engine" prelogin "${server[@]}" --policy "$sms_policy"
sms_code=$(awk -v a="$account" '$1 == a { c = $3 } END { print c }' "$work/outbox.txt" 2>/dev/null)
if [ -n "$sms_code" ]; then
  say_step "SMS code from the outbox" "read" "-" "6 digits" "read"
else
  say_step "SMS code from the outbox" "missing" "-" "" "read"
fi
printf '%s\n' "$sms_code" >"$work/sms.code"
flow_stdin=$work/sms.code flow "SMS login (code on stdin);re-login" "NVX_RESULT_OK/2;NVX_RESULT_OK/9" "" relogin "${server[@]}" --policy "$sms_policy" --code-stdin
NVX_CODE=$typed_code flow "code login (code from NVX_CODE)" NVX_RESULT_OK/2 "connection: open" login "${server[@]}" --policy "$code_policy"
flow "wrong code" NVX_RESULT_REFUSED/2 "connection: closed by the engine" login "${server[@]}" --policy "$code_policy" --code-file "$(secret_file wrong.code 000000)"

# Certificate logins. The client starts without the server's certificate: dave's login downloads it.
export NVX_CERT_PASSWORD=$cert_password
flow "certificate, mode 0 (key text proof)" NVX_RESULT_OK/12 "" login $(at erin erin-secret-5)
flow "certificate, mode 1, no server cert" NVX_RESULT_OK/12 "" login $(at frank frank-secret-6)
flow "certificate, mode 1, download" NVX_RESULT_OK/1D2 "" login $(at dave dave-secret-4)
if [ -f "$host/NVXdll/refca/server.crt" ]; then
  say_step "server certificate stored" "present" "-" "NVXdll/refca/server.crt" "present"
else
  say_step "server certificate stored" "missing" "-" "NVXdll/refca/server.crt" "present"
fi
flow "certificate, mode 2, upload" NVX_RESULT_OK/1U2 "" login $(at carol carol-secret-3)
flow "certificate, mode 2, known;short re-login;password changed at the server;full re-login" \
  "NVX_RESULT_OK/12;NVX_RESULT_OK/9;ACCEPTED;NVX_RESULT_OK/12" "" \
  relogin $(at grace "$grace_password") --times 1 --new-password-file "$(secret_file grace.new "$grace_password_2")"
flow "wrong certificate password" NVX_RESULT_FAILED/ "参考CA:证书密码错误" login $(at dave dave-secret-4) --code-file "$(secret_file wrong.cert wrong-cert-pw)"
flow "certificate login;password change while active;NVX_ExitInstance;password change;login, new password;NVX_ExitInstance;login, old password" \
  "NVX_RESULT_OK/12;NOT_CHANGED;DONE;CHANGED;NVX_RESULT_OK/12;DONE;NVX_RESULT_FAILED/" "证书已加载，不能修改私钥密码，请在登录前修改密码。" \
  login $(at dave dave-secret-4) --code-file "$cert_pw_file" \
  + passwd --current-file "$cert_pw_file" --new-file "$cert_pw_2_file" + exit + passwd \
  + login --code-file "$cert_pw_2_file" + exit + login --code-file "$cert_pw_file"
unset NVX_CERT_PASSWORD

# Load through the real engine: nvx-load, two worker processes logging in with their own accounts for
# two seconds (tools/load/README.md).
load_step() {
  local out status
  out=$("$host/nvx-load" --server "127.0.0.1:$port" --accounts "$accounts" --method code --workers 2 \
        --duration 2 --max-seconds 30 --quiet 2>&1)
  status=$?
  say_step "nvx-load: 2 workers, code logins, 2 s" "exit $status" "-" \
    "$(sed -n 's/^nvx-load: [^,]*, [^,]*, [^,]*, //p' <<<"$out" | head -1)" "exit 0"
  sed 's/^/      /' <<<"$out" | sed -n '2,$p'
}
load_step

# The reference plug-in through the supplier's conformance checker, on a client of this run's PKI
# (tools/plugin-check/README.md): loading, every entry point at its buffer boundaries, whole logins.
plugin_check_step() {
  local dir=$work/plugin-check/refca out status
  "$nvx_pki" client --ca "$work/ca" --out "$dir" --password-file "$cert_pw_file" --cn check-client \
    --server "$work/sim-pki" >"$work/plugin-check.pki.out" 2>&1 && cp "$plugin" "$dir/"
  out=$("$host/nvx-plugin-check" --quiet --password-file "$cert_pw_file" --pki "$work/sim-pki" --client check-client \
        "$dir" 2>&1)
  status=$?
  say_step "nvx-plugin-check: reference plug-in" "exit $status" "-" "$(sed -n 's/^summary: //p' <<<"$out")" "exit 0"
  [ "$status" -eq 0 ] || grep -v '^PASS ' <<<"$out" | sed 's/^/      /'
}
plugin_check_step

# The Win32 leg: nvx.exe with qvNorvessa.dll, the Win32 transport and crypto library and NVX_refca.dll
# (libgcrypt) under Wine, against the same simulator, with the client files the Linux tour left (the
# certificate password is the one changed above) and without the server certificate.
win32_leg() {
  local w=$work/win32-host pw3_file
  mkdir -p "$w/NVXdll/refca"
  cp "$win32_build/host/nvx.exe" "$win32_build/host/"*.dll "$w/"
  cp "$host/NVXdll/Norvessa.ini" "$w/NVXdll/"
  cp "$win32_build/peers/bin/NVX_refca.dll" "$w/NVXdll/refca/"
  for f in client.crt client.p8 ca.crt proof.key; do cp "$host/NVXdll/refca/$f" "$w/NVXdll/refca/"; done
  pw3_file=$(secret_file cert3.pw demo-cert-pw-3)
  nvx_run=("$root/cmake/wine-run.sh" "$w/nvx.exe")
  # One Wine session for the whole leg, ended with it.
  wine_session_start || { echo "demo: Wine did not start" >&2; exit 1; }
  export NVX_CERT_PASSWORD=$cert_password_2
  flow "Win32: certificate, mode 0" NVX_RESULT_OK/12 "" login $(at erin erin-secret-5)
  flow "Win32: certificate, mode 1, download" NVX_RESULT_OK/1D2 "" login $(at dave dave-secret-4)
  flow "Win32: certificate, mode 2, upload" NVX_RESULT_OK/1U2 "" login $(at heidi heidi-secret-8)
  flow "Win32: mode 2, known;Win32: short re-login;Win32: password changed at server;Win32: full re-login" \
    "NVX_RESULT_OK/12;NVX_RESULT_OK/9;ACCEPTED;NVX_RESULT_OK/12" "" \
    relogin $(at grace "$grace_password_2") --times 1 --new-password-file "$(secret_file grace.3 "$grace_password_3")"
  flow "Win32: wrong certificate password" NVX_RESULT_FAILED/ "参考CA:证书密码错误" login $(at dave dave-secret-4) \
    --code-file "$(secret_file wrong.cert wrong-cert-pw)"
  flow "Win32: certificate login;Win32: NVX_ExitInstance;Win32: password change;Win32: login, new password" \
    "NVX_RESULT_OK/12;DONE;CHANGED;NVX_RESULT_OK/12" "" \
    login $(at dave dave-secret-4) --code-file "$cert_pw_2_file" + exit \
    + passwd --current-file "$cert_pw_2_file" --new-file "$pw3_file" + login --code-file "$pw3_file"
  unset NVX_CERT_PASSWORD
  nvx_run=("$nvx")
  wine_session_end || failed=1
}
grace_password_3=grace-secret-9
[ -n "$win32_build" ] && win32_leg

stop_sim
NVX_CODE=$typed_code flow "login while the server is stopped" NVX_RESULT_COMM/2 "cannot connect" login "${server[@]}" --policy "$code_policy" --timeout 2000

# The day's log must hold no credential in the clear: passwords, codes, re-login tokens.
log=$(ls "$host/NVXdll"/NVX*.txt 2>/dev/null | tail -1)

# The day's log read back by nvx log: every request line is an exchange of a login; the HTML page beside.
page=$build/demo-log.html
requests=$(iconv -f GBK -t UTF-8 "$log" | grep -c '\]请求(CID=')
"$nvx" log "$log" --html "$page" >"$work/log.out" 2>&1
log_rc=$?
read -r logins exchanges < <(sed -n 's/^log: .*, \([0-9]*\) logins, \([0-9]*\) exchanges.*$/\1 \2/p' "$work/log.out")
say_step "day's log read back (nvx log)" "exit $log_rc" "-" "${logins:-0} logins, ${exchanges:-0} exchanges of $requests requests; page $page" "exit 0"
[ "${exchanges:-0}" -ge "$requests" ] || say_step "every request found by nvx log" "${exchanges:-0}" "-" "" "$requests"
leaks=0
for secret in "$password" bob-secret-2 "$typed_code" "$sms_code" erin-secret-5 frank-secret-6 dave-secret-4 \
              carol-secret-3 "$grace_password" "$grace_password_2" "$grace_password_3" "$cert_password" "$cert_password_2" \
              demo-cert-pw-3 heidi-secret-8 wrong-cert-pw; do
  [ -n "$secret" ] && grep -qF -- "$secret" "$log" && leaks=$((leaks + 1))
done
# Answer field 39 (the token) of the login and re-login answers.
tokens=$(iconv -f GBK -t UTF-8 "$log" | grep -E '\]\[5001-[29]\]应答\(CID=' | awk -F'|' 'NF > 40 && $40 != "" && $40 != "******"' | wc -l)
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
