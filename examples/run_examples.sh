#!/usr/bin/env bash
# Runs the examples as a user would: a PKI made by nvx-pki (the example plug-in's proof.key), a fresh
# nvx-sim on 127.0.0.1, then host (run-time loading: policy list, code login, certificate login through
# the example plug-in, a wrong certificate password, a wrong code) and linked_host (linked at build time: login and re-login) from a
# copy of the examples' host folder; on Win32 under Wine. Also checks that the plug-in exports exactly
# the eleven entry points under their plain names.
#   usage: run_examples.sh HOST-DIR NVX-SIM NVX-PKI ACCOUNTS RUNNER OBJDUMP   (RUNNER, OBJDUMP empty on Linux)
set -uo pipefail
hostdir=$1 sim=$2 pki=$3 accounts=$4 runner=${5:-} objdump=${6:-}

. "$(dirname "$0")/../tests/lib/test_env.sh" examples "the example"
run() {  # runs an example of the host folder; its standard output (CR LF removed) in out.txt
  local program=$1
  shift
  if [ -n "$runner" ]; then
    "$runner" "$work/host/$program.exe" "$@" >"$work/out.raw" 2>"$work/err.txt"
  else
    env -u LD_LIBRARY_PATH "$work/host/$program" "$@" >"$work/out.raw" 2>"$work/err.txt"
  fi
  local rc=$?
  tr -d '\r' <"$work/out.raw" >"$work/out.txt"
  return $rc
}
expect() {
  for text in "$@"; do grep -qF -- "$text" "$work/out.txt" || fail "missing '$text'"; done
}

[ -x "$sim" ] && [ -x "$pki" ] || fail "no nvx-sim or nvx-pki at $sim, $pki"
cp -r "$hostdir" "$work/host" || fail "no host folder $hostdir"
rm -f "$work/host"/NVXdll/NVX*.txt

# The plug-in's exports: the eleven plain names, nothing else.
plugin=$(ls "$work/host/NVXdll/example"/NVX_example.* 2>/dev/null | head -1)
[ -n "$plugin" ] || fail "no example plug-in in NVXdll/example"
if [ -n "$objdump" ]; then
  exports=$("$objdump" -p "$plugin" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^$/ {exit} on {print $NF}' | sort | tr '\n' ' ')
else
  exports=$(nm -D --defined-only "$plugin" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
fi
[ "$exports" = "ChangePassword CheckServiceCertValid ClearSession DownLoadCertificate Envelope GetSupplierInfo GetcustCertDetail InitializeSession SignData UpTransCertificate VerifySignData " ] ||
  fail "the example plug-in exports: $exports"

"$pki" all --ca "$work/ca" --server "$work/sim-pki" --client "$work/client" --password unused-pw \
  --client-cn example-client >"$work/pki.out" 2>&1 || { cat "$work/pki.out" >&2; fail "nvx-pki failed"; }
cp "$work/client/proof.key" "$work/host/NVXdll/example/proof.key"
# The example plug-in's password verifier: salt, then SHA-256 of salt and password.
printf 'run-salt:%s\n' "$(printf '%s' run-saltexample-pw | sha256sum | cut -d' ' -f1)" >"$work/host/NVXdll/example/password.sha256"

start_sim "$sim" --accounts "$accounts" --pki "$work/sim-pki" || fail "the simulator did not start"

run host 127.0.0.1 "$port" ada ada-pw-4410 1 271828 4 example-pw || fail "host: a login failed"
expect "version: 1.1.2012.0718" "policy 1: method 1, option 0" "policy 2: method 3" "policy 3: method 2, option 1" \
  "policy 4: method 2, option 1" "code login: NVX_RESULT_OK" "certificate login: NVX_RESULT_OK" "|login accepted|"
grep -q '^log: \[NVX\]version:1.1.2012.0718' "$work/err.txt" || fail "host: no log line through the callback"

run host 127.0.0.1 "$port" ada ada-pw-4410 1 271828 4 wrong-pw && fail "host: a wrong certificate password was accepted"
expect "code login: NVX_RESULT_OK" "certificate login: NVX_RESULT_FAILED" "example: wrong certificate password"

run host 127.0.0.1 "$port" ada ada-pw-4410 1 000000 && fail "host: a wrong code was accepted"
expect "code login: NVX_RESULT_REFUSED" "answer: NVX|5001|2|N|4|wrong code|"

cat "$work/out.txt"
run linked_host 127.0.0.1 "$port" ada ada-pw-4410 1 271828 || fail "linked_host: login or re-login failed"
expect "version: 1.1.2012.0718" "policy 4: method 2" "login: 1 " "relogin: 1 "
ls "$work/host/NVXdll"/NVX*.txt >/dev/null 2>&1 || fail "linked_host: no day's log in NVXdll"

cat "$work/out.txt"
echo "examples: host (code and certificate login through NVX_example, wrong certificate password, wrong code) and linked_host (login, re-login): as expected"
