#!/usr/bin/env bash
# ctest deep_host: runs the deep_host program twice with an executable path that does not fit the
# engine's 260-byte buffer. First from a folder so deep that the folder part itself does not fit, with a
# decoy NVXdll (configuration and plug-in folder) in the folder that the path cut at 259 characters leads
# to: the engine must write no file anywhere there. Then from a folder of 185 characters under a long
# executable name: the engine must read the folder's own NVXdll and write its daily log there. Last
# from a short folder under a name that begins with 誠 (GBK D5 5C), whose trail byte is no separator.
#   usage: deep_host.sh PROGRAM LIBRARY-FOLDER [RUNNER]   (RUNNER: cmake/wine-run.sh for Win32)
set -uo pipefail
program=$1
libraries=$2
runner=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# <work>/<A x 200>/<B x 100>/program: the cut falls inside the B folder's name, natively and under Wine
# (whose path is two characters longer, "Z:"), so the cut path's last separator is the one before it.
ancestor=$work/$(printf 'A%.0s' $(seq 200))
deep=$ancestor/$(printf 'B%.0s' $(seq 100))
mkdir -p "$deep" "$ancestor/NVXdll/certa"
cp "$program" "$deep/"
cat >"$ancestor/NVXdll/Norvessa.ini" <<'INI'
[SafePolicy]
1=Code
2=Certificate
[SafeSupplier]
1=CertA,certa,1
[SupplierPolicy]
1=1,2
2=1,1
INI
path=$deep/$(basename "$program")
[ ${#path} -gt 262 ] || { echo "the executable path is not long enough: ${#path}"; exit 1; }
find "$work" -type f | sort >"$work.before"

if [ -n "$runner" ]; then
  NVX_DEEP_LIBRARIES="Z:$libraries" "$runner" "$path"
else
  NVX_DEEP_LIBRARIES=$libraries "$path"
fi
status=$?

find "$work" -type f | sort >"$work.after"
if ! diff "$work.before" "$work.after"; then
  echo "FAILED: the engine wrote files through the cut path"
  status=1
fi
rm -f "$work.before" "$work.after"

# A folder of 185 characters (Wine adds "Z:"), an executable name of 100 characters more.
own=$work/$(printf 'F%.0s' $(seq $((185 - ${#work} - 1))))
mkdir -p "$own/NVXdll"
cp "$ancestor/NVXdll/Norvessa.ini" "$own/NVXdll/"
long=$own/$(printf 'n%.0s' $(seq 100))$(basename "$program")
cp "$program" "$long"
[ ${#own} -eq 185 ] && [ ${#long} -gt 262 ] || { echo "the layout is not as meant: ${#own} ${#long}"; exit 1; }
if [ -n "$runner" ]; then
  NVX_DEEP_OWN_FOLDER=1 NVX_DEEP_LIBRARIES="Z:$libraries" "$runner" "$long" || status=1
else
  NVX_DEEP_OWN_FOLDER=1 NVX_DEEP_LIBRARIES=$libraries "$long" || status=1
fi
if ! ls "$own"/NVXdll/NVX*.txt >/dev/null 2>&1; then
  echo "FAILED: no daily log in the host's own NVXdll"
  status=1
fi

# An executable whose name begins with 誠 (GBK D5 5C: its trail byte is a backslash's byte) in a short
# folder: the base folder is the folder's NVXdll, not "…\誠NVXdll" (the name is UTF-8 on Linux, GBK as
# Windows and Wine hand it to the engine).
gbk=$work/gbk
mkdir -p "$gbk/NVXdll"
cp "$ancestor/NVXdll/Norvessa.ini" "$gbk/NVXdll/"
named=$gbk/誠$(basename "$program")
cp "$program" "$named"
if [ -n "$runner" ]; then
  NVX_DEEP_OWN_FOLDER=1 NVX_DEEP_LIBRARIES="Z:$libraries" "$runner" "$named" || status=1
else
  NVX_DEEP_OWN_FOLDER=1 NVX_DEEP_LIBRARIES=$libraries "$named" || status=1
fi
if ! ls "$gbk"/NVXdll/NVX*.txt >/dev/null 2>&1; then
  echo "FAILED: no daily log in the NVXdll beside the executable named 誠…"
  status=1
fi
exit $status
