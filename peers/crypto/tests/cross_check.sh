#!/bin/sh
# Cross check of the two builds: the Linux server side (nvx-pki, over OpenSSL) enciphers fresh proofs
# with random IVs, keys and plain texts; the Win32 xSafeEngine.dll (over CNG, under Wine) must decipher
# every one, and its printable encoding of each plain text must equal coreutils' base64.
# Arguments: the host nvx-pki, the Wine runner, the Win32 cross-check program.
set -eu
tool=$1
runner=$2
exe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

hexof() { od -An -v -tx1 | tr -d ' \n'; }

add() {  # key text (bytes, no NUL); the plain bytes are in "$work/plain"
  proof=$("$tool" encipher --key-text "$1" --hex "$(hexof < "$work/plain")")
  printf '%s %s %s\n' "$(printf '%s' "$1" | hexof)" "$(hexof < "$work/plain")" "$proof" >> "$work/vectors"
  base64 -w0 "$work/plain" >> "$work/expected"
  printf '\n' >> "$work/expected"
}

gbk_key=$(printf '\326\244\312\351\303\334\324\277')
printf 'AB\000DEFGH' > "$work/plain"   # a challenge whose third byte is zero: the server cuts it...
add "$gbk_key"
printf 'AB' > "$work/plain"             # ...to this
add "$gbk_key"
for length in 1 2 8 15 16 17 100 127; do
  head -c "$length" /dev/urandom > "$work/plain"
  add "$(head -c 24 /dev/urandom | hexof)"
done
head -c 8 /dev/urandom > "$work/plain"
add "$(head -c 24 /dev/urandom | base64 -w0)"  # a base64 key text, '+' and '/' likely

"$runner" "$exe" < "$work/vectors" > "$work/out" || { cat "$work/out"; echo "FAIL: Win32 did not decipher" >&2; exit 1; }
tr -d '\r' < "$work/out" | cut -d' ' -f2 > "$work/encoded"
tr -d '\r' < "$work/out" | grep -qv '^ok ' && { cat "$work/out"; exit 1; }
if ! cmp -s "$work/encoded" "$work/expected"; then
  diff "$work/encoded" "$work/expected" >&2 || true
  echo "FAIL: encodings differ" >&2
  exit 1
fi
echo "ok: $(wc -l < "$work/vectors") proofs deciphered on Win32"
