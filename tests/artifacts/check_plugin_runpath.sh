#!/usr/bin/env bash
# Checks that each Linux plug-in given carries RUNPATH $ORIGIN and no other run path (no RPATH at all),
# so that it finds the libraries of the folder it is installed in, and no other folder's.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
for plugin in "$@"; do
  dynamic=$(readelf -d "$plugin")
  if echo "$dynamic" | grep -q '(RPATH)'; then fail "$plugin carries an RPATH"; fi
  runpath=$(echo "$dynamic" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || fail "$plugin: RUNPATH is '$runpath', not '\$ORIGIN'"
done
echo "$# plug-ins carry RUNPATH \$ORIGIN alone"
