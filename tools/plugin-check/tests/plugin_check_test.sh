#!/usr/bin/env bash
# ctest plugin_check: nvx-plugin-check on the reference plug-in (every check passes, whole logins
# included, as text and JSON) and on each broken variant of the test plug-in (exit 1 and exactly one
# FAIL line, the one meant for its fault); the usage conventions.
#   usage: plugin_check_test.sh CHECKER NVX-PKI REFERENCE-PLUGIN VARIANTS-DIR EXAMPLE-PLUGIN
set -uo pipefail
checker=$1
pki=$2
reference=$3
variants=$4
example=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check NAME STATUS
  if [ "$2" -eq 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

"$pki" all --ca "$work/ca" --server "$work/sim" --client "$work/client" --password check-pw-5521 \
  --client-cn check-client >"$work/pki.out" 2>&1 || { cat "$work/pki.out"; exit 1; }
echo check-pw-5521 >"$work/password"

# A plug-in folder <name>/refca: the PKI's client files and the module (and what lies beside it).
folder() {  # folder NAME MODULE-DIR
  mkdir -p "$work/$1/refca"
  cp "$work/client/"* "$work/$1/refca/"
  cp "$2/"*.so "$work/$1/refca/"
}

# The reference plug-in: every check passes, logins included.
mkdir -p "$work/reference-peer/refca"
cp "$work/client/"* "$reference" "$work/reference-peer/refca/"
"$checker" --quiet --password-file "$work/password" --pki "$work/sim" "$work/reference-peer/refca" >"$work/ref.out" 2>&1
rc=$?
check "reference plug-in: exit 0" $rc
check "reference plug-in: only PASS lines" "$(sed 1d "$work/ref.out" | grep -vc '^PASS ' | grep -qx 1; echo $?)"
check "reference plug-in: a header line with the versions, the platform, the plug-in's size and SHA-256" \
  "$(head -1 "$work/ref.out" | grep -qE "^nvx-plugin-check 1\.1\.2012\.0718, engine 1\.1\.2012\.0718, linux-x86_64; plug-in .*/NVX_refca\.so, [0-9]+ bytes, SHA-256 $(sha256sum "$reference" | cut -c1-64)\$"; echo $?)"
check "reference plug-in: whole logins ran" "$(grep -q '^PASS login.password-change ' "$work/ref.out"; echo $?)"
[ $rc -eq 0 ] || cat "$work/ref.out"

"$checker" --quiet --json --password-file "$work/password" --pki "$work/sim" "$work/reference-peer/refca/NVX_refca.so" >"$work/ref.json" 2>&1
check "--json: exit 0" $?
check "--json: a summary without failures" "$(grep -q '"fail": 0' "$work/ref.json" && grep -q '"status": "PASS"' "$work/ref.json"; echo $?)"

# No output line carries a secret the run handled: the certificate password, the client's key text and
# private key, the accounts' passwords.
secrets=(check-pw-5521 "$(head -1 "$work/client/proof.key")" -account-pw-7301)
while IFS= read -r line; do secrets+=("$line"); done < <(grep -v -- '-----' "$work/client/client.p8" | grep -E '.{16,}')
leaks=0
for secret in "${secrets[@]}"; do
  for out in "$work/ref.out" "$work/ref.json"; do grep -qF -- "$secret" "$out" && { echo "leaked in $out: $secret"; leaks=1; }; done
done
check "--pki run: no secret in the text, JSON or standard error (${#secrets[@]} secrets)" $leaks
check "--pki run: the key text shown by length and hash" "$(grep -qE '^PASS GetcustCertDetail.kind2 +a key text of [0-9]+ bytes \(SHA-256 [0-9a-f]{8}\.\.\.\)' "$work/ref.out"; echo $?)"

# Without a password or a PKI: the checks that need them are skipped, with the reason, and pass.
"$checker" --quiet "$work/reference-peer/refca" >"$work/nopw.out" 2>&1
check "no password: exit 0" $?
check "no password: skips say why" "$(grep -q '^SKIP .*--password-file' "$work/nopw.out"; echo $?)"

# --config: the methods the hosts' configuration gives the plug-in's appId must be in its bitmap.
printf '[SafePolicy]\n1=code\n2=cert\n[SafeSupplier]\n1=ref,refca,1\n[SupplierPolicy]\n1=1,1\n2=1,2\n' >"$work/two-methods.ini"
"$checker" --quiet --config "$work/two-methods.ini" "$work/reference-peer/refca" >"$work/config.out" 2>&1
check "--config with methods 1 and 2: exit 1" "$([ $? -eq 1 ]; echo $?)"
check "--config with methods 1 and 2: GetSupplierInfo lacks method 1" \
  "$(grep -q '^FAIL GetSupplierInfo .*lacks the bit of login method 1' "$work/config.out" && [ "$(grep -c '^FAIL ' "$work/config.out")" -eq 1 ]; echo $?)"
printf '[SafePolicy]\n2=cert\n[SafeSupplier]\n1=other,other,1\n[SupplierPolicy]\n1=1,2\n' >"$work/other.ini"
"$checker" --quiet --config "$work/other.ini" "$work/reference-peer/refca" >"$work/config-other.out" 2>&1
check "--config without a policy for the appId: a warning, exit 0" \
  "$([ $? -eq 0 ] && grep -q '^WARN config .*no policy' "$work/config-other.out"; echo $?)"

# The example plug-in serves mode 0 only: what it refuses is skipped with its reason, mode 0 logs in.
mkdir -p "$work/example"
cp "$example" "$work/client/proof.key" "$work/example/"
printf 'check-salt:%s\n' "$(printf '%s' check-saltcheck-pw-5521 | sha256sum | cut -d' ' -f1)" >"$work/example/password.sha256"
"$checker" --quiet --password-file "$work/password" --pki "$work/sim" "$work/example" >"$work/example.out" 2>&1
check "example plug-in: exit 0, no FAIL or WARN" "$([ $? -eq 0 ] && ! grep -Eq '^(FAIL|WARN) ' "$work/example.out"; echo $?)"
check "example plug-in: mode 0 and the password change log in, modes 1 and 2 skipped as refused" \
  "$(grep -q '^PASS login.mode0 ' "$work/example.out" && grep -q '^PASS login.password-change ' "$work/example.out" &&
     grep -q '^SKIP login.mode1 .*refuses to sign' "$work/example.out"; echo $?)"
grep -Eq '^(FAIL|WARN) ' "$work/example.out" && cat "$work/example.out"

# The test plug-in without a fault passes as the reference plug-in does.
folder reference "$variants/reference"
"$checker" --quiet --password-file "$work/password" --pki "$work/sim" "$work/reference/refca" >"$work/variant-ref.out" 2>&1
check "test plug-in without a fault: exit 0, only PASS lines" \
  "$([ $? -eq 0 ] && [ "$(sed 1d "$work/variant-ref.out" | grep -vc '^PASS ')" -eq 1 ]; echo $?)"

# True as 2: the engine reads it right, so a warning and exit 0.
folder true-as-2 "$variants/true-as-2"
"$checker" --quiet --password-file "$work/password" --pki "$work/sim" "$work/true-as-2/refca" >"$work/true-as-2.out" 2>&1
check "true-as-2: exit 0" $?
check "true-as-2: one WARN line, no FAIL" \
  "$(grep -q '^WARN UpTransCertificate .*answered 0x2' "$work/true-as-2.out" && [ "$(grep -Ec '^(WARN|FAIL) ' "$work/true-as-2.out")" -eq 1 ]; echo $?)"

# The broken variants: variant | the check that must fail | a piece of its line.
# A build with AddressSanitizer sets its children no address-space limit (the sanitizer maps terabytes).
asan=1
grep -qa __asan_init "$checker" && asan=0
while IFS='|' read -r variant id seen; do
  [ -z "$variant" ] && continue
  if [ "$variant" = allocates ] && [ $asan -eq 0 ]; then
    echo "ok: allocates: not checked (AddressSanitizer build: no address-space limit)"
    continue
  fi
  folder "$variant" "$variants/$variant"
  timeout=10
  [ "$variant" = hangs-in-initialize ] && timeout=3
  "$checker" --quiet --timeout "$timeout" --password-file "$work/password" --pki "$work/sim" "$work/$variant/refca" \
    >"$work/$variant.out" 2>&1
  rc=$?
  fails=$(grep -c '^FAIL ' "$work/$variant.out")
  line=$(grep "^FAIL $id " "$work/$variant.out")
  check "$variant: exit 1" "$([ $rc -eq 1 ]; echo $?)"
  check "$variant: one FAIL line" "$([ "$fails" -eq 1 ]; echo $?)"
  check "$variant: FAIL $id ... $seen" "$(printf '%s' "$line" | grep -qF -- "$seen"; echo $?)"
  [ $rc -eq 1 ] && [ "$fails" -eq 1 ] && [ -n "$line" ] || cat "$work/$variant.out"
done <<'TABLE'
one-past|GetcustCertDetail.kind1|wrote 1 byte(s) past the
message-without-nul|InitializeSession.refusal|without a NUL
lacks-entry-point|load.entry-points|VerifySignData
decorated|load.entry-points|(exported as _Z15GetSupplierInfoPv)
true-as-0x100|InitializeSession.open|answered 0x100, which the engine reads as false
bad-signature|SignData.verifies|refused the signature SignData made
bad-envelope|Envelope|Envelope kind 2 opened what kind 1 sealed to
foreign-ca|login.download.foreign-ca|stored a server certificate of another CA
needs-library|load.dependencies|without RUNPATH $ORIGIN
crashes-in-clear|ClearSession|crashed
hangs-in-initialize|InitializeSession.refusal|did not return within 3 s
forges-report|InitializeSession.refusal|ended the process (exit 0) during InitializeSession.refusal
floods|output.detail|printed more than 1048576 bytes on standard output or error during GetcustCertDetail.kind2
forks|processes.detail|left processes behind
allocates|GetcustCertDetail.kind2|crashed
text-with-hash|GetcustCertDetail.kind1|holds '#'
TABLE

# A size beyond the buffer written back: the engine never reads it, so the checker (its fit rule) passes it.
folder size-beyond-buffer "$variants/size-beyond-buffer"
"$checker" --quiet --password-file "$work/password" "$work/size-beyond-buffer/refca" >"$work/size-beyond.out" 2>&1
check "size-beyond-buffer: exit 0, SignData.bounds passes as the engine takes it" \
  "$([ $? -eq 0 ] && grep -q '^PASS SignData.bounds ' "$work/size-beyond.out"; echo $?)"

# A plug-in's forged result lines are its output, shown escaped, not results.
check "forges-report: its lines shown as its output, escaped" \
  "$(grep -qE '^WARN output.session +the plug-in printed' "$work/forges-report.out" &&
     grep -qF '\nR PASS GetSupplierInfo forged\t\nE\n' "$work/forges-report.out" && ! grep -q '^PASS .*forged' "$work/forges-report.out"; echo $?)"
gone() {  # gone PGREP-ARGS...: true when no such process is left within 2 s (killed ones are reaped first)
  local _
  for _ in $(seq 40); do pgrep "$@" >/dev/null || return 0; sleep 0.05; done
  return 1
}
check "forks: no process of the plug-in left" "$(gone -x nvxpc-orphan; echo $?)"

# A message that would drive the terminal is printed escaped: no ESC or BEL reaches it.
folder hostile-message "$variants/hostile-message"
"$checker" --quiet --password-file "$work/password" "$work/hostile-message/refca" >"$work/hostile.out" 2>&1
check "hostile message: exit 0" $?
check "hostile message: escaped, no control byte printed" \
  "$(grep -qF 'false with "\x1B]0;pwned\x07\x1B[2Jwrong password"' "$work/hostile.out" && ! grep -q $'[\x1b\x07]' "$work/hostile.out"; echo $?)"

# Interrupted (SIGTERM, SIGINT), the checker ends its children and removes its work folder; the password
# never lies in a file there.
for signal in TERM INT; do
  mkdir -p "$work/tmp-$signal"
  TMPDIR="$work/tmp-$signal" "$checker" --quiet --timeout 60 --password-file "$work/password" "$work/hangs-in-initialize/refca" \
    >"$work/signal.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do pgrep -f "$work/tmp-$signal/nvx-plugin-check-.*/session/" >/dev/null && break; sleep 0.05; done
  check "SIG$signal: a child ran in the work folder" "$(pgrep -f "$work/tmp-$signal/nvx-plugin-check-" >/dev/null; echo $?)"
  check "SIG$signal: no file of the work folder holds the password" "$(! grep -rqF check-pw-5521 "$work/tmp-$signal"; echo $?)"
  kill -s "$signal" "$pid"
  wait "$pid"
  rc=$?
  check "SIG$signal: exit 128 + the signal ($rc)" "$([ $rc -eq $((128 + $(kill -l "$signal"))) ]; echo $?)"
  check "SIG$signal: the work folder removed" "$([ -z "$(ls -A "$work/tmp-$signal")" ]; echo $?)"
  check "SIG$signal: no child left" "$(gone -f "$work/tmp-$signal/"; echo $?)"
done

# Usage conventions.
"$checker" --help >"$work/help.out" 2>"$work/help.err"
check "--help: exit 0 with the usage on standard output" "$([ $? -eq 0 ] && grep -q '^usage: nvx-plugin-check' "$work/help.out" && [ ! -s "$work/help.err" ]; echo $?)"
check "--help: the exit codes" "$(grep -q '^  3  the checks could not run' "$work/help.out"; echo $?)"
"$checker" --version >"$work/version.out" 2>&1
check "--version: exit 0, nvx-plugin-check 1.1.2012.0718" "$([ $? -eq 0 ] && [ "$(cat "$work/version.out")" = 'nvx-plugin-check 1.1.2012.0718' ]; echo $?)"
"$checker" --no-such-option x >/dev/null 2>"$work/usage.err"
check "an unknown option: exit 2, named on standard error" "$([ $? -eq 2 ] && grep -q 'no-such-option' "$work/usage.err"; echo $?)"
"$checker" >/dev/null 2>&1
check "no PLUGIN: exit 2" "$([ $? -eq 2 ]; echo $?)"
"$checker" --timeout 0 x >/dev/null 2>&1
check "a bad --timeout: exit 2" "$([ $? -eq 2 ]; echo $?)"
"$checker" "$work/no-such-plugin" >"$work/missing.out" 2>&1
check "a missing plug-in: exit 3, named" "$([ $? -eq 3 ] && grep -q no-such-plugin "$work/missing.out"; echo $?)"

# The README's exit-status table states the codes of the help's table.
help_codes=$("$checker" --help | sed -n '/^Exit status:/,/^$/s/^  \([0-9][0-9]*\)  .*/\1/p' | sort -n)
readme_codes=$(sed -n 's/^| \([0-9][0-9]*\) | .*/\1/p' "$(dirname "$0")/../README.md" | sort -n)
check "the README's exit statuses are the help's ($(echo $help_codes))" "$([ -n "$help_codes" ] && [ "$help_codes" = "$readme_codes" ]; echo $?)"
# The README's option table names the options of --help, no more and no fewer.
help_options=$("$checker" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | sort)
readme_options=$(grep '^| `--' "$(dirname "$0")/../README.md" | cut -d'|' -f2 | grep -o -- '--[a-z-]*' | sort -u)
[ "$help_options" = "$readme_options" ] || diff <(echo "$help_options") <(echo "$readme_options")
check "the README's option table matches --help" "$([ "$help_options" = "$readme_options" ]; echo $?)"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
