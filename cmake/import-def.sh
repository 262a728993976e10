#!/bin/sh
# Writes the .def of a Win32 import library for hosts that link at build time, from the .def that links
# the DLL: each "Name = Name@N [@ordinal]" export becomes "Name@N [@ordinal]", so that the library
# resolves the __stdcall symbol _Name@N of a host's header and, made with --kill-at, imports the
# undecorated name the DLL exports.
#   usage: import-def.sh DLL-DEF OUT-DEF
set -e
sed -n -e '/^LIBRARY/p' -e '/^EXPORTS/p' \
  -e 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*=[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*@[0-9][0-9]*\)\(.*\)$/  \2\3/p' \
  "$1" > "$2.tmp"
grep -q '@' "$2.tmp" || { echo "import-def.sh: no decorated export in $1" >&2; rm -f "$2.tmp"; exit 1; }
mv "$2.tmp" "$2"
