#!/bin/sh
# nvx-pki end to end, checked with the openssl command line: the chain, the key protection, the file
# modes, the folders' layout, and that an existing CA is not replaced by accident.
set -eu
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tool" all --ca "$work/ca" --server "$work/sim" --client "$work/refca" --password 'pa ss' \
  --client-cn alice --with-server-cert >/dev/null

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
"$tool" client --ca "$work/ca" --out "$work/bob" --cn bob >/dev/null 2>&1 && fail "client without password"
"$tool" client --ca "$work/ca" --out "$work/bob" --cn '../bob' --password x >/dev/null 2>&1 && fail "unsafe name"

# The proof of a challenge whose third byte is zero deciphers to its first two bytes.
proof=$("$tool" proof --key-text "$(cat "$work/refca/proof.key")" --challenge QUIAREVGR0g=)
key=$(printf '%s' "$(cat "$work/refca/proof.key")" | openssl dgst -sha256 -binary | od -An -v -tx1 | tr -d ' \n')
iv=$(printf '%s' "$proof" | base64 -d | head -c 16 | od -An -v -tx1 | tr -d ' \n')
plain=$(printf '%s' "$proof" | base64 -d | tail -c +17 | openssl enc -d -aes-256-cbc -K "$key" -iv "$iv")
[ "$plain" = AB ] || fail "proof deciphers to '$plain'"
echo ok
