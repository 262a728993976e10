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
random_hex() { head -c "$1" /dev/urandom | hexof; }

add() {  # key text (bytes, no NUL), plain hex
  proof=$("$tool" encipher --key-text "$1" --hex "$2")
  printf '%s %s %s\n' "$(printf '%s' "$1" | hexof)" "$2" "$proof" >> "$work/vectors"
  printf '%s' "$2" | xxd -r -p | base64 -w0 >> "$work/expected"
  printf '\n' >> "$work/expected"
}

gbk_key=$(printf '\326\244\312\351\303\334\324\277')
add "$gbk_key" 4142004445464748                # a challenge whose third byte is zero, as the server cuts it
add "$gbk_key" 4142
for length in 1 2 8 15 16 17 100 127; do
  add "$(random_hex 24)" "$(random_hex "$length")"
done
add "$("$tool" encipher --key-text k --hex 00 | head -c 32)" "$(random_hex 8)"  # a base64 key text

"$runner" "$exe" < "$work/vectors" > "$work/out" || { cat "$work/out"; echo "FAIL: Win32 did not decipher" >&2; exit 1; }
tr -d '\r' < "$work/out" | cut -d' ' -f2 > "$work/encoded"
tr -d '\r' < "$work/out" | grep -qv '^ok ' && { cat "$work/out"; exit 1; }
if ! cmp -s "$work/encoded" "$work/expected"; then
  diff "$work/encoded" "$work/expected" >&2 || true
  echo "FAIL: encodings differ" >&2
  exit 1
fi
echo "ok: $(wc -l < "$work/vectors") proofs deciphered on Win32"
