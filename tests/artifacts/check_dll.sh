#!/usr/bin/env bash
# Checks the Win32 product: PE32 for i386, exactly the eight NVX_ exports undecorated, the transport
# imported by ordinal only (6, 8, 11, 17, 24, 25), the crypto library by its five names, and no DLL
# outside Windows' own besides those two (no libstdc++, libgcc or winpthread).
set -euo pipefail
dll=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
fail() { echo "FAIL: $*"; exit 1; }

file "$dll" | grep -q 'PE32 executable (DLL).*Intel 80386' || fail "not a PE32 i386 DLL: $(file "$dll")"
dump=$("$objdump" -p "$dll")

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^$/ {exit} on {print $NF}' <<<"$dump" | sort)
expected=$(printf '%s\n' NVX_ChangeSEpassword NVX_ExitInstance NVX_GetDllVersion NVX_GetNVXpolicyList \
  NVX_InitInstance NVX_Login NVX_PreLogin NVX_ReLogin | sort)
[ "$exports" = "$expected" ] || fail "exports differ: $exports"

dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
for d in $dlls; do
  case "$d" in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ws2_32.dll|bcrypt.dll|vuvurave.dll|xsafeengine.dll) ;;
    *) fail "imports a DLL outside Windows' own: $d" ;;
  esac
done

# The import entries of one DLL: the lines after its "DLL Name:" and "vma:" lines, up to the blank line.
section() {
  awk -v name="$1" '/DLL Name:/ {on = (tolower($3) == tolower(name)); next}
                    on && /Hint\/Ord/ {next} on && !NF {on = 0} on {print}' <<<"$dump"
}
transport=$(section VUVuravE.DLL)
if awk '{print $3}' <<<"$transport" | grep -qv '<none>'; then fail "transport imported by name: $transport"; fi
ordinals=$(awk '{print $2}' <<<"$transport" | sort -n | tr '\n' ' ')
[ "$ordinals" = "6 8 11 17 24 25 " ] || fail "transport ordinals: $ordinals"
crypto=$(section xSafeEngine.dll | awk '{print $3}' | sort | tr '\n' ' ')
[ "$crypto" = "xDecryptData xGenRandom xGenRandom8Bytes xPEMDecode xPEMEncode " ] || fail "crypto imports: $crypto"
echo "qvNorvessa.dll: PE32 i386, 8 exports, transport by ordinal ($ordinals), crypto by name"
