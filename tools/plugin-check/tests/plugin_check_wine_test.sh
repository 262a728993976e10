#!/usr/bin/env bash
# ctest plugin_check_wine: the Win32 nvx-plugin-check under Wine, its child processes included. The toy
# plug-in without a fault passes every check that needs no Linux-only part (the whole logins are
# skipped, with the reason); each broken variant exits 1 with exactly one FAIL line, the one meant for
# it; the example plug-in loads and is checked; the toy logs in in mode 0 and changes its password through
# the Win32 engine against an nvx-sim started here with the checker's accounts (--server).
#   usage: plugin_check_wine_test.sh WINE-RUN CHECKER VARIANTS-DIR EXAMPLE-PLUGIN NVX-SIM NVX-PKI
set -uo pipefail
run=$1
checker=$2
variants=$3
example=$4
sim=$5
pki=$6
. "$(dirname "$0")/../../../tests/lib/test_env.sh" plugin_check_wine nvx-plugin-check
cd "$work" || exit 1  # Wine is given relative paths
failures=0
check() {  # check NAME STATUS
  if [ "$2" -eq 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
echo toy-check-pw >password

folder() {  # folder NAME: NAME/toy with the variant's module and the toy's password file
  mkdir -p "$1/toy"
  cp "$variants/$1/"*.dll "$1/toy/"
  echo toy-check-pw >"$1/toy/toy.pw"
}

# variant | the check that must fail | a piece of its line
TABLE='one-past|GetcustCertDetail.kind1|wrote 1 byte(s) past the
message-without-nul|InitializeSession.refusal|without a NUL
lacks-entry-point|load.entry-points|VerifySignData
decorated|load.entry-points|(exported as GetSupplierInfo@4)
true-as-0x100|InitializeSession.open|answered 0x100, which the engine reads as false
bad-signature|SignData.verifies|refused the signature SignData made
bad-envelope|Envelope|Envelope kind 2 opened what kind 1 sealed to
crashes-in-clear|ClearSession|crashed: exception
hangs-in-initialize|InitializeSession.refusal|did not return within 6 s
needs-library|load.password-change|the password change'"'"'s loader (plain search order) does not load it
forges-report|InitializeSession.refusal|ended the process (exit 0) during InitializeSession.refusal
floods|output.detail|printed more than 1048576 bytes on standard output or error
leaves-process|processes.detail|left processes behind'

# The variants run side by side (each Wine start costs its time); results are read afterwards.
folder reference
"$run" "$checker" --quiet --password-file password reference/toy >reference.out 2>&1 &
while IFS='|' read -r variant id seen; do
  folder "$variant"
  timeout=10
  [ "$variant" = hangs-in-initialize ] && timeout=6
  "$run" "$checker" --quiet --timeout "$timeout" --password-file password "$variant/toy" >"$variant.out" 2>&1 &
done <<<"$TABLE"
wait

# Exit status as Wine passes it on: the checker's own.
grep -q '^summary: ' reference.out
check "toy plug-in: a report" $?
check "toy plug-in: only PASS and SKIP lines" "$(! grep -Eq '^(FAIL|WARN) ' reference.out; echo $?)"
check "toy plug-in: the entry points passed" "$(grep -q '^PASS ChangePassword ' reference.out && grep -q '^PASS Envelope ' reference.out && grep -q '^PASS SignData.verifies ' reference.out; echo $?)"
check "toy plug-in: logins skipped with the reason" "$(grep -q '^SKIP login .*--pki' reference.out; echo $?)"
grep -Eq '^(FAIL|WARN) ' reference.out && cat reference.out

while IFS='|' read -r variant id seen; do
  fails=$(grep -c '^FAIL ' "$variant.out")
  line=$(grep "^FAIL $id " "$variant.out")
  check "$variant: one FAIL line" "$([ "$fails" -eq 1 ]; echo $?)"
  check "$variant: FAIL $id ... $seen" "$(printf '%s' "$line" | grep -qF -- "$seen"; echo $?)"
  [ "$fails" -eq 1 ] && [ -n "$line" ] || cat "$variant.out"
done <<<"$TABLE"

check "forges-report: its lines shown as its output, escaped, not taken" \
  "$(grep -qE '^WARN output.session +the plug-in printed' forges-report.out && ! grep -q '^PASS .*forged' forges-report.out; echo $?)"
gone=1
for _ in $(seq 40); do pgrep -f 'ping.exe -n 60 127.0.0.1' >/dev/null || { gone=0; break; }; sleep 0.05; done
check "leaves-process: its process killed with the job" $gone

# A message that would drive the terminal is printed escaped.
folder hostile-message
"$run" "$checker" --quiet --password-file password hostile-message/toy >hostile.out 2>&1
check "hostile message: exit 0" $?
check "hostile message: escaped, no control byte printed" \
  "$(grep -qF '\x1B]0;pwned\x07\x1B[2Jtoy: wrong password' hostile.out && ! grep -q $'[\x1b\x07]' hostile.out; echo $?)"

# Exit statuses, one of each kind: nothing failed, a check failed, usage.
"$run" "$checker" --quiet --password-file password reference/toy >/dev/null 2>&1
check "toy plug-in: exit 0" $?
"$run" "$checker" --quiet --password-file password one-past/toy >/dev/null 2>&1
check "a broken variant: exit 1" "$([ $? -eq 1 ]; echo $?)"
"$run" "$checker" >/dev/null 2>&1
check "no PLUGIN: exit 2" "$([ $? -eq 2 ]; echo $?)"
check "the header names the Win32 platform and the plug-in's SHA-256" \
  "$(head -1 reference.out | tr -d '\r' | grep -qE "^nvx-plugin-check 1\.1\.2012\.0718, engine 1\.1\.2012\.0718, win32-i386; plug-in .*NVX_toy\.dll, [0-9]+ bytes, SHA-256 $(sha256sum reference/toy/NVX_toy.dll | cut -c1-64)\$"; echo $?)"

# The example plug-in (mode 0 only; its password verifier is salt, then SHA-256 of salt and password):
# only PASS and SKIP lines, what it refuses skipped with its reason.
mkdir -p example
cp "$example" example/
echo example-key-text >example/proof.key
printf 'wine-salt:%s\n' "$(printf '%s' wine-salttoy-check-pw | sha256sum | cut -d' ' -f1)" >example/password.sha256
"$run" "$checker" --quiet --password-file password example >example.out 2>&1
check "example plug-in: exit 0" $?
check "example plug-in: only PASS and SKIP lines, signing skipped as refused" \
  "$(! grep -Eq '^(FAIL|WARN) ' example.out && grep -q '^SKIP SignData.bounds .*refuses' example.out; echo $?)"
grep -Eq '^(FAIL|WARN) ' example.out && cat example.out

# Whole logins through the Win32 engine: the toy in mode 0 (the only mode its stand-in cryptography can
# do against a real server), with the key text nvx-pki made for its client.
"$pki" all --ca ca --server simpki --client toyclient --password unused-pw --client-cn toy-client >pki.out 2>&1
check "nvx-pki: a PKI" $?
mkdir -p login/toy
cp "$variants/reference/NVX_toy.dll" toyclient/proof.key login/toy/
echo toy-check-pw >login/toy/toy.pw
"$run" "$checker" --write-accounts accounts.txt --pki simpki >/dev/null 2>&1
check "--write-accounts: exit 0, an account per mode" "$([ $? -eq 0 ] && grep -q '^m0|.*mode=0|client=toy-client' accounts.txt; echo $?)"
start_sim "$sim" --accounts accounts.txt --pki simpki  # a simulator that does not start fails the logins below
"$run" "$checker" --quiet --password-file password --pki simpki --server "127.0.0.1:$port" --modes 0 login/toy >login.out 2>&1
check "toy logins: exit 0" $?
check "toy logins: mode 0 and the password change through the Win32 engine" \
  "$(grep -q '^PASS login.mode0 ' login.out && grep -q '^PASS login.password-change ' login.out; echo $?)"
check "toy logins: modes 1 and 2 skipped as not asked for" "$(grep -q '^SKIP login.mode1 .*--modes 0' login.out; echo $?)"
grep -q '^PASS login.mode0 ' login.out || cat login.out

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
