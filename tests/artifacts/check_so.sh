#!/usr/bin/env bash
# Checks the Linux library: SONAME libqvNorvessa.so.1, exactly the eight NVX_ functions exported, each
# under the version node QVNORVESSA_1, and libVUVuravE.so and libxSafeEngine.so needed by their
# unversioned sonames.
set -euo pipefail
so=$1
fail() { echo "FAIL: $*"; exit 1; }
dynamic=$(readelf -d "$so")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "libqvNorvessa.so.1" ] || fail "SONAME is '$soname', not libqvNorvessa.so.1"
exports=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
expected=$(printf '%s\n' NVX_ChangeSEpassword NVX_ExitInstance NVX_GetDllVersion NVX_GetNVXpolicyList \
  NVX_InitInstance NVX_Login NVX_PreLogin NVX_ReLogin | sort)
[ "$(sed 's/@.*//' <<<"$exports")" = "$expected" ] || fail "exports differ: $exports"
[ "$(sed 's/@.*//' <<<"$expected" | sed 's/$/@@QVNORVESSA_1/')" = "$exports" ] ||
  fail "exports not all under the version node QVNORVESSA_1: $exports"
grep -q 'NEEDED.*\[libVUVuravE.so\]' <<<"$dynamic" || fail "libVUVuravE.so not needed"
grep -q 'NEEDED.*\[libxSafeEngine.so\]' <<<"$dynamic" || fail "libxSafeEngine.so not needed"
grep -qE 'RPATH|RUNPATH' <<<"$dynamic" && fail "carries a run path: $(grep -E 'RPATH|RUNPATH' <<<"$dynamic")"
echo "libqvNorvessa.so.1: SONAME libqvNorvessa.so.1, 8 exports under QVNORVESSA_1, needs libVUVuravE.so and libxSafeEngine.so"
