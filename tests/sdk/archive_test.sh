#!/usr/bin/env bash
# The release archives as a user meets them: each unpacked into an empty folder, nothing in it refers to
# the build tree (no absolute path of the source or build tree in any file, no run path, links that stay
# inside the tree), the binaries are stripped and carry a debug link that the debug archive answers (gdb
# finds the engine's source lines once it is unpacked over the main one), and
# nvx runs from there against a fresh nvx-sim of the Linux archive: a code login and certificate logins
# (Linux: the reference plug-in and the example plug-in; Win32, under Wine: the example plug-in and the
# reference plug-in in modes 0, 1 with download and 2 with upload; nvx.exe doctor on the fresh unpack), and
# the example plug-in's password change; and nvx-plugin-check passes the reference plug-in.
#   usage: archive_test.sh DIST-DIR SOURCE-DIR
set -uo pipefail
dist=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
winerun=$source/cmake/wine-run.sh
version=$(sed -n 's/^#define NVX_VERSION_TEXT "\(.*\)"$/\1/p' "$source/include/qvNorvessa.h")

. "$source/tests/lib/test_env.sh" archive nvx

linux=$dist/qvNorvessa-$version-linux-x86_64
win32=$dist/qvNorvessa-$version-win32
for f in "$linux.tar.gz" "$linux-debug.tar.gz" "$win32.zip" "$win32-debug.zip" "$dist/SHA256SUMS"; do
  [ -f "$f" ] || fail "missing $f"
done
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the archives"

mkdir "$work/linux" "$work/linux-debug" "$work/win32" "$work/win32-debug"
tar -C "$work/linux" -xzf "$linux.tar.gz" && tar -C "$work/linux-debug" -xzf "$linux-debug.tar.gz" || fail "cannot unpack the Linux archives"
unzip -q "$win32.zip" -d "$work/win32" && unzip -q "$win32-debug.zip" -d "$work/win32-debug" || fail "cannot unpack the Win32 archives"
L=$work/linux/qvNorvessa-$version-linux-x86_64
W=$work/win32/qvNorvessa-$version-win32
[ -d "$L" ] && [ -d "$W" ] || fail "the archives' top folders are not qvNorvessa-$version-<target>"

# What each archive must hold.
for f in include/qvNorvessa.h include/qvNorvessa_supplier.h lib/libqvNorvessa.so.1 lib/libqvNorvessa.so \
         lib/cmake/qvNorvessa/qvNorvessaConfig.cmake lib/pkgconfig/qvNorvessa.pc bin/nvx bin/nvx-sim bin/nvx-pki \
         bin/nvx-plugin-check \
         bin/NVXdll/Norvessa.ini bin/NVXdll/refca/NVX_refca.so bin/NVXdll/example/NVX_example.so \
         share/qvNorvessa/NVXdll/Norvessa.ini share/doc/qvNorvessa/examples/host.c; do
  [ -e "$L/$f" ] || fail "the Linux archive has no $f"
done
for f in include/qvNorvessa.h include/qvNorvessa_supplier.h bin/qvNorvessa.dll bin/VUVuravE.dll bin/xSafeEngine.dll \
         bin/nvx.exe bin/nvx-plugin-check.exe lib/libqvNorvessa.dll.a lib/qvNorvessa.lib lib/libVUVuravE.dll.a lib/VUVuravE.lib \
         lib/libxSafeEngine.dll.a lib/xSafeEngine.lib lib/cmake/qvNorvessa/qvNorvessaConfig.cmake \
         bin/NVXdll/Norvessa.ini bin/NVXdll/example/NVX_example.dll bin/NVXdll/refca/NVX_refca.dll \
         share/qvNorvessa/NVXdll/Norvessa.ini; do
  [ -e "$W/$f" ] || fail "the Win32 archive has no $f"
done
iconv -f GBK -t UTF-8 "$L/bin/NVXdll/Norvessa.ini" >/dev/null 2>&1 || fail "the sample Norvessa.ini is not GBK"
cmp -s "$L/bin/NVXdll/Norvessa.ini" "$W/bin/NVXdll/Norvessa.ini" || fail "the two archives' sample configurations differ"

# Every policy of the sample configuration is served by what the Win32 archive holds.
capture "$winerun" "$W/bin/nvx.exe" doctor || fail "Win32: nvx.exe doctor fails on the fresh unpack"

# Nothing refers to the tree it was built in.
hits=$(grep -rlF -- "$source" "$work/linux" "$work/win32")
[ -z "$hits" ] || fail "files naming the source or build tree: $hits"
while IFS= read -r link; do
  target=$(readlink "$link")
  case "$target" in /*) fail "absolute link $link -> $target" ;; esac
  [ -e "$link" ] || fail "dangling link $link -> $target"
done < <(find "$work/linux" -type l)
while IFS= read -r f; do
  case "$(file -b "$f")" in ELF*) ;; *) continue ;; esac
  # (Outputs are read whole before grep: a grep -q that stops early would fail the pipe.)
  dynamic=$(readelf -d "$f")
  paths=$(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic" | grep -v '\[\$ORIGIN[^]]*\]')
  [ -z "$paths" ] || fail "$f has a run path other than \$ORIGIN: $paths"
  sections=$(readelf -S "$f")
  grep -q '\.debug_info' <<<"$sections" && fail "$f is not stripped"
  grep -q '\.gnu_debuglink' <<<"$sections" || fail "$f has no debug link"
  rel=${f#"$work/linux/"}
  debug=$work/linux-debug/$(dirname "$rel")/.debug/$(basename "$rel").debug
  sections=$(readelf -S "$debug" 2>/dev/null)
  grep -q '\.debug_info' <<<"$sections" || fail "no debug file for $rel"
done < <(find "$L" -type f | sort)
while IFS= read -r f; do
  case "$(file -b "$f")" in PE32*) ;; *) continue ;; esac
  sections=$(i686-w64-mingw32-objdump -h "$f")
  grep -q '\.debug_info' <<<"$sections" && fail "$f is not stripped"
  grep -q '\.gnu_debuglink' <<<"$sections" || fail "$f has no debug link"
  rel=${f#"$work/win32/"}
  debug=$work/win32-debug/$(dirname "$rel")/.debug/$(basename "$rel").debug
  sections=$(i686-w64-mingw32-objdump -h "$debug" 2>/dev/null)
  grep -q '\.debug_info' <<<"$sections" || fail "no debug file for $rel"
done < <(find "$W" -type f | sort)

# The debug archive unpacked over the main one: gdb finds the engine's lines through the debug link.
cp -r "$work/linux-debug/." "$work/linux/"
lines=$(gdb -nx -batch -ex 'info line NVX_Login' "$L/lib/libqvNorvessa.so.1" 2>&1)
grep -q 'of "[^"]*exports.cpp" starts at address' <<<"$lines" || fail "gdb finds no line of NVX_Login with the debug files: $lines"

# A PKI for the run, made by the archive's nvx-pki: the reference plug-in's files in NVXdll/refca, the
# example plug-in's proof.key beside it (Linux and Win32 host folders alike).
unset LD_LIBRARY_PATH
"$L/bin/nvx-pki" all --ca "$work/ca" --server "$work/sim-pki" --client "$L/bin/NVXdll/refca" --password cert-pw-1 \
  --client-cn archive-client >"$work/pki.out" 2>&1 || { cat "$work/pki.out" >&2; fail "nvx-pki failed"; }
cp "$L/bin/NVXdll/refca/proof.key" "$L/bin/NVXdll/example/proof.key"
cp "$L/bin/NVXdll/refca/proof.key" "$W/bin/NVXdll/example/proof.key"
for f in client.crt client.p8 ca.crt proof.key; do cp "$L/bin/NVXdll/refca/$f" "$W/bin/NVXdll/refca/"; done
verifier="archive-salt:$(printf '%s' archive-saltexample-pw | sha256sum | cut -d' ' -f1)"
echo "$verifier" >"$L/bin/NVXdll/example/password.sha256"
echo "$verifier" >"$W/bin/NVXdll/example/password.sha256"

start_sim "$L/bin/nvx-sim" --accounts "$source/tests/sdk/archive_accounts.txt" --pki "$work/sim-pki" ||
  fail "the archive's simulator did not start"

login() {  # TARGET ACCOUNT PASSWORD POLICY CODE: one nvx login from the unpacked archive
  local target=$1
  shift
  local nvx=("$L/bin/nvx")
  [ "$target" = win32 ] && nvx=("$winerun" "$W/bin/nvx.exe")
  capture "${nvx[@]}" login --server "127.0.0.1:$port" --account "$1" --password "$2" --policy "$3" --code "$4" &&
    grep -qF "login: NVX_RESULT_OK" "$work/out.txt"
}
login linux ada ada-pw-4410 1 271828 || fail "Linux: code login failed"
login linux cert1 cert1-pw-5520 3 cert-pw-1 || fail "Linux: certificate login through the reference plug-in failed"
login linux cert0 cert0-pw-6630 4 example-pw || fail "Linux: certificate login through the example plug-in failed"
login win32 ada ada-pw-4410 1 271828 || fail "Win32: code login failed"
login win32 cert0 cert0-pw-6630 4 example-pw || fail "Win32: certificate login through the example plug-in failed"
# The Win32 reference plug-in in modes 0, 1 (with download) and 2 (with upload).
login win32 certw0 certw0-pw-7710 3 cert-pw-1 || fail "Win32: certificate login in mode 0 through the reference plug-in failed"
login win32 certw1 certw1-pw-7720 3 cert-pw-1 || fail "Win32: certificate login in mode 1 with download failed"
[ -f "$W/bin/NVXdll/refca/server.crt" ] || fail "Win32: the downloaded server certificate was not stored"
login win32 certw2 certw2-pw-7730 3 cert-pw-1 || fail "Win32: certificate login in mode 2 with upload failed"

passwd() {  # TARGET CURRENT NEW: the example plug-in's password change, then a login with the new one
  local target=$1 nvx=("$L/bin/nvx")
  [ "$target" = win32 ] && nvx=("$winerun" "$W/bin/nvx.exe")
  capture "${nvx[@]}" passwd --policy 4 --current "$2" --new "$3" && grep -qF "CHANGED" "$work/out.txt" && login "$target" cert0 cert0-pw-6630 4 "$3"
}
passwd linux example-pw example-pw-2 || fail "Linux: the example plug-in's password change failed"
passwd win32 example-pw example-pw-3 || fail "Win32: the example plug-in's password change failed"
login win32 cert0 cert0-pw-6630 4 example-pw && fail "Win32: the old certificate password still opens the example plug-in"

# The archive's conformance checker passes the archive's reference plug-in, whole logins included.
echo cert-pw-1 >"$work/cert-password"
"$L/bin/nvx-plugin-check" --password-file "$work/cert-password" --pki "$work/sim-pki" --quiet "$L/bin/NVXdll/refca" \
  >"$work/out.txt" 2>&1 || fail "nvx-plugin-check of the reference plug-in failed"
grep -q '^summary: .* 0 fail' "$work/out.txt" || fail "nvx-plugin-check: unexpected summary"
ls "$W/bin/NVXdll"/NVX*.txt >/dev/null 2>&1 || fail "Win32: no day's log beside the unpacked nvx.exe"
echo "archive: both archives unpacked apart from the build: contents, no build-tree path, stripped with debug files;" \
     "code and certificate logins and a password change from Linux and (Wine) Win32"
