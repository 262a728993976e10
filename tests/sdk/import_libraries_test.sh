#!/usr/bin/env bash
# The Win32 import libraries as a host's linker sees them: for the engine, the reference transport and
# the crypto library, both lib<name>.dll.a (MinGW) and <name>.lib (MSVC short-import format) define every
# export's __stdcall symbol _Name@N and its __imp__Name@N; and linked_host.c linked with the .lib files
# imports the plain names the DLLs export; and a host built by an MSVC-style toolchain (clang in MSVC mode,
# lld-link) links with qvNorvessa.lib and runs under Wine beside the engine.
#   usage: import_libraries_test.sh SDK-LIB-DIR SOURCE-DIR ENGINE-DLL TRANSPORT-DLL CRYPTO-DLL
set -uo pipefail
libs=$1 source=$2
dlls=("$3" "$4" "$5")
fail() { echo "import libraries: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for entry in qvNorvessa:src/engine/qvNorvessa.def VUVuravE:peers/transport/VUVuravE.def xSafeEngine:peers/crypto/xSafeEngine.def; do
  name=${entry%%:*}
  "$source/cmake/import-def.sh" "$source/${entry#*:}" "$work/$name.def" || fail "no decorated exports for $name"
  decorated=$(awk '/@/ {print $1}' "$work/$name.def")
  for lib in "$libs/lib$name.dll.a" "$libs/$name.lib"; do
    symbols=$(i686-w64-mingw32-nm "$lib" 2>/dev/null) || fail "cannot read $lib"
    for d in $decorated; do
      grep -qE "^[0-9a-f]+ [TI] _$d\$" <<<"$symbols" || fail "$lib does not define _$d"
      grep -qE "^[0-9a-f]+ [TI] __imp__$d\$" <<<"$symbols" || fail "$lib does not define __imp__$d"
    done
  done
done

i686-w64-mingw32-gcc -std=c89 -pedantic -Wall -Wextra -Werror -I"$source/include" -I"$source/peers/transport" \
  -I"$source/src/outside" "$source/examples/linked_host.c" "$libs/qvNorvessa.lib" "$libs/VUVuravE.lib" \
  -o "$work/linked_host.exe" 2>"$work/link.out" || { cat "$work/link.out" >&2; fail "linked_host does not link with the .lib files"; }
imports=$(i686-w64-mingw32-objdump -p "$work/linked_host.exe")
for name in NVX_InitInstance NVX_Login NVX_ReLogin NVX_GetNVXpolicyList NVX_GetDllVersion NVX_ExitInstance \
            VUV_OpenEndpoint VUV_OpenConnection VUV_CloseEndpoint; do
  grep -qE "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$name\$" <<<"$imports" || fail "linked_host.exe does not import $name by its plain name"
done
grep -q '@' <<<"$(grep -E '^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+(NVX|VUV)_' <<<"$imports")" &&
  fail "linked_host.exe imports a decorated name"
mkdir "$work/msvc"
clang --target=i686-pc-windows-msvc -ffreestanding -fms-extensions -std=c89 -Wall -Wextra -Werror -I"$source/include" \
  -c "$source/tests/sdk/msvc_host_stub.c" -o "$work/msvc/host.obj" || fail "the MSVC-mode host does not compile"
lld-link /entry:HostStart /subsystem:console /nodefaultlib /machine:x86 /out:"$work/msvc/host.exe" "$work/msvc/host.obj" \
  "$libs/qvNorvessa.lib" >"$work/lld.out" 2>&1 || { cat "$work/lld.out" >&2; fail "lld-link cannot link with qvNorvessa.lib"; }
cp "${dlls[@]}" "$work/msvc/"
"$source/cmake/wine-run.sh" "$work/msvc/host.exe" || fail "the host linked with qvNorvessa.lib does not run under Wine"
echo "import libraries: .dll.a and .lib of qvNorvessa, VUVuravE, xSafeEngine resolve the stdcall names to the plain exports;" \
     "an lld-link host runs with qvNorvessa.lib"
