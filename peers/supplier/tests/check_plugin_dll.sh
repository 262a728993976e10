#!/usr/bin/env bash
# Checks the Win32 reference plug-in: a PE32 i386 DLL exporting exactly the eleven entry points under
# their undecorated names, and importing only Windows' own DLLs (libgcrypt, libksba, libgpg-error, the
# C++ runtime and libgcc are linked in).
set -euo pipefail
dll=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
fail() { echo "FAIL: $*"; exit 1; }

file "$dll" | grep -q 'PE32 executable (DLL).*Intel 80386' || fail "not a PE32 i386 DLL: $(file "$dll")"
dump=$("$objdump" -p "$dll")
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^$/ {exit} on {print $NF}' <<<"$dump" | sort)
expected=$(printf '%s\n' GetSupplierInfo InitializeSession ClearSession ChangePassword GetcustCertDetail \
  CheckServiceCertValid SignData VerifySignData Envelope DownLoadCertificate UpTransCertificate | sort)
[ "$exports" = "$expected" ] || fail "exports differ: $exports"
dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
for d in $dlls; do
  case "$d" in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ws2_32.dll|bcrypt.dll) ;;
    *) fail "imports a DLL outside Windows' own: $d" ;;
  esac
done
echo "NVX_refca.dll: PE32 i386, the eleven entry points, imports $(tr '\n' ' ' <<<"$dlls")"
