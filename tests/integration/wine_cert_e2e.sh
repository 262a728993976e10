#!/usr/bin/env bash
# Certificate logins for real on Win32: nvx.exe with qvNorvessa.dll, the Win32 transport and crypto
# library and the Win32 reference plug-in NVX_refca.dll (libgcrypt), under Wine, against the Linux
# simulator (OpenSSL) on 127.0.0.1, over one PKI made by nvx-pki: modes 0, 1 (with download) and 2 (with
# upload), a short and a full re-login, a wrong certificate password and the password change after
# NVX_ExitInstance. The Linux nvx and NVX_refca.so log in with the same client folder before and after
# the password is changed on Windows. nvx-plugin-check.exe then passes the Win32 plug-in with whole
# logins in modes 0, 1 and 2.
#   usage: wine_cert_e2e.sh WIN32-HOST-DIR NVX_refca.dll NATIVE-BUILD-DIR ACCOUNTS SAMPLE-INI WINE-RUN
set -uo pipefail
hostdir=$1 plugin=$2 native=$3 accounts=$4 ini=$5 winerun=$6

. "$(dirname "$0")/../lib/test_env.sh" cert_e2e_wine nvx

sim=$native/peers/bin/nvx-sim
nvx_pki=$native/peers/bin/nvx-pki
linux_nvx=$native/host/nvx
linux_plugin=$native/peers/bin/NVX_refca.so
for f in "$sim" "$nvx_pki" "$linux_nvx" "$linux_plugin" "$plugin"; do [ -e "$f" ] || fail "missing $f"; done

# The Win32 host and the Linux host share one client folder: NVXdll/refca holds both plug-ins.
mkdir -p "$work/win/NVXdll/refca" "$work/linux/NVXdll"
cp "$hostdir"/nvx.exe "$hostdir"/nvx-plugin-check.exe "$hostdir"/*.dll "$work/win/" || fail "no Win32 host in $hostdir"
cp "$(dirname "$linux_nvx")"/nvx "$(dirname "$linux_nvx")"/*.so* "$work/linux/" 2>/dev/null
cp "$ini" "$work/win/NVXdll/Norvessa.ini" && cp "$ini" "$work/linux/NVXdll/Norvessa.ini"
cp "$plugin" "$linux_plugin" "$work/win/NVXdll/refca/"
ln -s "$work/win/NVXdll/refca" "$work/linux/NVXdll/refca"
umask 077
printf 'cert-pw-one\n' >"$work/cert.pw"
printf 'cert-pw-two\n' >"$work/cert2.pw"
printf 'wrong-cert-pw\n' >"$work/wrong.pw"
"$nvx_pki" all --ca "$work/ca" --server "$work/sim-pki" --client "$work/win/NVXdll/refca" \
  --password-file "$work/cert.pw" --client-cn demo-client >"$work/pki.out" 2>&1 || fail "nvx-pki failed: $(cat "$work/pki.out")"

start_sim "$sim" --accounts "$accounts" --pki "$work/sim-pki" || fail "the simulator did not start"
policy=$(cd "$work/linux" && ./nvx policies | awk '$2 == "certificate" { print $1; exit }')
[ -n "$policy" ] || fail "the sample configuration offers no certificate policy"

win() {  # win ACCOUNT PASSWORD ARGS...: nvx.exe under Wine, output in out.txt (UTF-8)
  local account=$1 pw=$2
  shift 2
  printf '%s\n' "$pw" >"$work/$account.pw"
  (cd "$work/win" && capture "$winerun" ./nvx.exe "$1" --verbose --server "127.0.0.1:$port" --account "$account" \
     --password-file "$work/$account.pw" --policy "$policy" "${@:2}")
  local rc=$?
  # Wine hands the console text over in the locale's UTF-8; GBK bytes (a pipe without conversion) too.
  if ! iconv -f UTF-8 -t UTF-8 "$work/out.txt" >/dev/null 2>&1; then
    iconv -f GBK -t UTF-8 "$work/out.txt" >"$work/out.utf8" && mv "$work/out.utf8" "$work/out.txt"
  fi
  return $rc
}
linux() {  # linux ACCOUNT PASSWORD ARGS...: the Linux nvx on the same client folder
  local account=$1 pw=$2
  shift 2
  printf '%s\n' "$pw" >"$work/$account.pw"
  (cd "$work/linux" && capture ./nvx "$1" --verbose --server "127.0.0.1:$port" --account "$account" \
     --password-file "$work/$account.pw" --policy "$policy" "${@:2}")
}
# The results of the export calls, one per line ("login: NVX_RESULT_OK"), and the exchanges each logged.
results() { sed -n 's/^\([a-z-]*: [A-Z_]*\) (.*$/\1/p' "$work/out.txt" | tr '\n' ' '; }
routes() {
  awk '/^[a-z-]+: [A-Z_]+ \(/ { if (n++) printf " "; next }
       /log: \[NVX\]\[5001-[0-9]\]请求/ { match($0, /5001-[0-9]/); printf "%s", substr($0, RSTART + 5, 1); last = "" }
       /log: \[NVX\]\[上传证书\]请求/ { if (last != "U") printf "U"; last = "U" }
       /log: \[NVX\]\[下载证书\]请求/ { if (last != "D") printf "D"; last = "D" }' "$work/out.txt"
}
expect() {  # expect WHAT RESULTS ROUTES
  local got_results got_routes
  got_results=$(results)
  got_routes=$(routes)
  [ "$got_results" = "$2 " ] || fail "$1: results '$got_results', expected '$2 '"
  [ "$got_routes" = "$3" ] || fail "$1: exchanges '$got_routes', expected '$3'"
}

export NVX_CERT_PASSWORD=cert-pw-one
linux frank frank-secret-6 login
expect "Linux, mode 1 before Windows" "login: NVX_RESULT_OK" "12"
win erin erin-secret-5 login
expect "Win32, mode 0" "login: NVX_RESULT_OK" "12"
win frank frank-secret-6 login
expect "Win32, mode 1 without server certificate" "login: NVX_RESULT_OK" "12"
win dave dave-secret-4 login
expect "Win32, mode 1 with download" "login: NVX_RESULT_OK" "1D2"
[ -f "$work/win/NVXdll/refca/server.crt" ] || fail "the downloaded server certificate was not stored"
win carol carol-secret-3 login
expect "Win32, mode 2 with upload" "login: NVX_RESULT_OK" "1U2"
printf 'grace-secret-8\n' >"$work/grace.new"
win grace grace-secret-7 relogin --times 1 --new-password-file "$work/grace.new"
expect "Win32, mode 2, short and full re-login" \
  "login: NVX_RESULT_OK relogin: NVX_RESULT_OK server-passwd: ACCEPTED relogin: NVX_RESULT_OK" "12 9  12"
win dave dave-secret-4 login --code-file "$work/wrong.pw"
expect "Win32, wrong certificate password" "login: NVX_RESULT_FAILED" ""
grep -qF "参考CA:证书密码错误" "$work/out.txt" || fail "the wrong certificate password gave another message"
win dave dave-secret-4 login --code-file "$work/cert.pw" + passwd --current-file "$work/cert.pw" \
  --new-file "$work/cert2.pw" + exit + passwd + login --code-file "$work/cert2.pw" + exit + login --code-file "$work/cert.pw"
grep -qF "证书已加载，不能修改私钥密码，请在登录前修改密码。" "$work/out.txt" || fail "a password change while active was not refused"
grep -q "^passwd: CHANGED" "$work/out.txt" || fail "the password change after NVX_ExitInstance failed"
[ "$(grep -c '^login: NVX_RESULT_OK' "$work/out.txt")" -eq 2 ] || fail "the logins before and after the change failed"
grep -q '^login: NVX_RESULT_FAILED' "$work/out.txt" || fail "the old certificate password still opens the key"

# The key re-encrypted on Windows opens on Linux with the new password, and only with it.
export NVX_CERT_PASSWORD=cert-pw-two
linux carol carol-secret-3 login
expect "Linux, mode 2 with the password changed on Windows" "login: NVX_RESULT_OK" "12"
linux carol carol-secret-3 login --code-file "$work/cert.pw"
expect "Linux, the old password" "login: NVX_RESULT_FAILED" ""
unset NVX_CERT_PASSWORD

# The conformance checker passes the Win32 plug-in with whole logins against this simulator.
stop_sim
check=$work/check/refca
"$nvx_pki" client --ca "$work/ca" --out "$check" --password-file "$work/cert.pw" --cn check-client \
  --server "$work/sim-pki" >"$work/pki2.out" 2>&1 || fail "nvx-pki client failed: $(cat "$work/pki2.out")"
cp "$plugin" "$check/"
capture "$winerun" "$work/win/nvx-plugin-check.exe" --write-accounts "$work/check-accounts.txt" --pki "$work/sim-pki" \
  --client check-client "$check"
[ -s "$work/check-accounts.txt" ] || fail "nvx-plugin-check.exe wrote no accounts"
start_sim "$sim" --accounts "$work/check-accounts.txt" --pki "$work/sim-pki" || fail "the simulator for the checker did not start"
capture "$winerun" "$work/win/nvx-plugin-check.exe" --quiet --password-file "$work/cert.pw" --pki "$work/sim-pki" \
  --client check-client --server "127.0.0.1:$port" "$check" || fail "nvx-plugin-check.exe failed the Win32 plug-in"
for id in login.mode0 login.mode1 login.mode1.download login.mode2 login.mode2.upload; do
  grep -q "^PASS $id\b" "$work/out.txt" || fail "nvx-plugin-check.exe: $id did not pass"
done
summary=$(sed -n 's/^summary: //p' "$work/out.txt")
echo "cert_e2e_wine: modes 0, 1 (download) and 2 (upload), re-logins, wrong password, password change on Windows then Linux, plug-in check ($summary): as expected"
