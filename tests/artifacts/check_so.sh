#!/usr/bin/env bash
# Checks the Linux library: exactly the eight NVX_ functions exported, and libVUVuravE.so and
# libxSafeEngine.so needed by their unversioned sonames.
set -euo pipefail
so=$1
fail() { echo "FAIL: $*"; exit 1; }
exports=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
expected=$(printf '%s\n' NVX_ChangeSEpassword NVX_ExitInstance NVX_GetDllVersion NVX_GetNVXpolicyList \
  NVX_InitInstance NVX_Login NVX_PreLogin NVX_ReLogin | sort)
[ "$exports" = "$expected" ] || fail "exports differ: $exports"
needed=$(readelf -d "$so" | grep NEEDED)
echo "$needed" | grep -q '\[libVUVuravE.so\]' || fail "libVUVuravE.so not needed"
echo "$needed" | grep -q '\[libxSafeEngine.so\]' || fail "libxSafeEngine.so not needed"
echo "libqvNorvessa.so: 8 exports, needs libVUVuravE.so and libxSafeEngine.so"
