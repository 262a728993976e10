#!/usr/bin/env bash
# ctest deep_host: runs the deep_host program from a folder so deep that its executable path does not
# fit the engine's 260-byte buffer, with a decoy NVXdll (configuration and plug-in folder) in the folder
# that the path cut at 259 characters leads to, and checks that the engine wrote no file anywhere there.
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
exit $status
