#!/bin/sh
# nvx-pki end to end, checked with the openssl command line: the chain, the key protection, the file
# modes, the folders' layout, and that an existing CA is not replaced by accident; and its command-line
# convention (--help, --version, usage errors, exit codes, secrets from files, a warning for a secret on
# the command line).
#   usage: tool_test.sh NVX-PKI [README]
set -eu
tool=$1
readme=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf 'pa ss\n' >"$work/password"
"$tool" all --ca "$work/ca" --server "$work/sim" --client "$work/refca" --password-file "$work/password" \
  --client-cn alice --with-server-cert >/dev/null 2>"$work/all.err"
[ ! -s "$work/all.err" ] || fail "all with --password-file said: $(cat "$work/all.err")"

for f in ca/ca.crt ca/ca.key sim/server.crt sim/server.key sim/ca.crt sim/clients/alice.crt \
         sim/clients/alice.proof.key refca/client.crt refca/client.p8 refca/ca.crt refca/proof.key \
         refca/server.crt; do
  [ -f "$work/$f" ] || fail "missing $f"
done
for f in ca/ca.key sim/server.key refca/client.p8 refca/proof.key sim/clients/alice.proof.key; do
  [ "$(stat -c %a "$work/$f")" = 600 ] || fail "$f is not mode 600"
done
for f in refca/client.crt refca/ca.crt refca/proof.key; do
  [ -f "$work/$f.tmp" ] && fail "temporary file left beside $f"
done

openssl verify -CAfile "$work/ca/ca.crt" "$work/sim/server.crt" "$work/refca/client.crt" >/dev/null \
  || fail "certificates do not chain to the CA"
cmp -s "$work/refca/server.crt" "$work/sim/server.crt" || fail "server certificate not copied"
cmp -s "$work/refca/client.crt" "$work/sim/clients/alice.crt" || fail "client certificate not given to the server"
cmp -s "$work/refca/proof.key" "$work/sim/clients/alice.proof.key" || fail "key texts differ"
grep -q 'BEGIN ENCRYPTED PRIVATE KEY' "$work/refca/client.p8" || fail "client key not encrypted"
openssl pkey -in "$work/refca/client.p8" -passin 'pass:pa ss' -noout || fail "client key does not open"
if openssl pkey -in "$work/refca/client.p8" -passin pass:wrong -noout 2>/dev/null; then
  fail "client key opens with a wrong password"
fi
[ "$(openssl x509 -in "$work/refca/client.crt" -noout -pubkey | openssl md5)" = \
  "$(openssl pkey -in "$work/refca/client.p8" -passin 'pass:pa ss' -pubout | openssl md5)" ] \
  || fail "client key does not match its certificate"
openssl x509 -in "$work/refca/client.crt" -noout -text | grep -q 'ASN1 OID: prime256v1' || fail "not P-256"

[ "$(head -c 200 "$work/refca/proof.key" | wc -l)" = 1 ] || fail "key text is not one line"
[ "$(tr -d '\n' < "$work/refca/proof.key" | wc -c)" -le 63 ] || fail "key text longer than 63"

"$tool" describe --cert "$work/refca/client.crt" | grep -q '^detail SN=[1-9][0-9]*;CN=alice$' \
  || fail "describe: detail"

if "$tool" ca --ca "$work/ca" 2>/dev/null; then fail "an existing CA was replaced"; fi
"$tool" client --ca "$work/ca" --out "$work/bob" --cn '../bob' --password-file "$work/password" >/dev/null 2>&1 &&
  fail "unsafe name"

# The command-line convention, one row per case: expected exit status, where the text goes (out: on
# standard output with nothing on standard error; err: on standard error), the text, the arguments.
printf 'x\n' >"$work/x-password"
while IFS='|' read -r status stream text args; do
  [ -n "$status" ] || continue
  set +e; eval "\"\$tool\" $args" </dev/null >"$work/row.out" 2>"$work/row.err"; rc=$?; set -e
  [ "$rc" = "$status" ] || fail "nvx-pki $args: exit $rc, not $status ($(cat "$work/row.err"))"
  if [ "$stream" = out ]; then
    grep -qF -- "$text" "$work/row.out" || fail "nvx-pki $args: no '$text' on standard output"
    [ ! -s "$work/row.err" ] || fail "nvx-pki $args: wrote to standard error: $(cat "$work/row.err")"
  else
    grep -qF -- "$text" "$work/row.err" || fail "nvx-pki $args: no '$text' on standard error: $(cat "$work/row.err")"
  fi
done <<ROWS
0|out|exit status:|--help
0|out|usage:|-h
0|out|nvx-pki 1.1.2012.0718|--version
2|err|no command|
2|err|unknown command frobnicate|frobnicate
2|err|unknown option --bogus|ca --ca "$work/ca2" --bogus 1
2|err|ca takes no --out|ca --ca "$work/ca2" --out x
2|err|--ca needs a value|ca --ca
2|err|--ca is required|ca
2|err|--ca and --out are required|server --ca "$work/ca"
2|err|needs a password: --password-file FILE|client --ca "$work/ca" --out "$work/bob" --cn bob
2|err|a key text is required: --key-file FILE|proof --challenge QUIAREVGR0g=
1|err|no usable CA in|client --ca "$work/nothing" --out "$work/bob" --password-file "$work/x-password"
1|err|cannot read|client --ca "$work/ca" --out "$work/bob" --password-file "$work/no-such-file"
0|err|warning: --password puts the secret on the command line|client --ca "$work/ca" --out "$work/carol" --cn carol --password x
0|err|warning: --key-text puts the secret on the command line|proof --key-text abc --challenge QUIAREVGR0g=
ROWS
[ -f "$work/carol/client.p8" ] && openssl pkey -in "$work/carol/client.p8" -passin pass:x -noout ||
  fail "a password given on the command line was not used"

# The exit codes that --help prints are the README's.
if [ -n "$readme" ]; then
  "$tool" --help | sed -n '/^exit status:/,/^$/s/^  \([0-9]\)  .*/\1/p' >"$work/codes"
  [ -s "$work/codes" ] || fail "--help prints no exit status"
  while read -r code; do
    grep -qE "^ *\| $code \|" "$readme" || fail "the README states no exit status $code"
  done <"$work/codes"
fi

# The proof of a challenge whose third byte is zero deciphers to its first two bytes.
proof=$("$tool" proof --key-file "$work/refca/proof.key" --challenge QUIAREVGR0g=)
key=$(printf '%s' "$(cat "$work/refca/proof.key")" | openssl dgst -sha256 -binary | od -An -v -tx1 | tr -d ' \n')
iv=$(printf '%s' "$proof" | base64 -d | head -c 16 | od -An -v -tx1 | tr -d ' \n')
plain=$(printf '%s' "$proof" | base64 -d | tail -c +17 | openssl enc -d -aes-256-cbc -K "$key" -iv "$iv")
[ "$plain" = AB ] || fail "proof deciphers to '$plain'"
echo ok
