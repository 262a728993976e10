#!/usr/bin/env bash
# Checks the Linux library: SONAME libqvNorvessa.so.1, exactly the eight NVX_ functions exported, each
# under the version node QVNORVESSA_1, libVUVuravE.so.1 and libxSafeEngine.so.1 needed by their sonames,
# and RUNPATH $ORIGIN alone (its sibling libraries, after LD_LIBRARY_PATH; never an RPATH, which would
# come before LD_LIBRARY_PATH).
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
needed=$(sed -n 's/.*(NEEDED).*\[\(lib\(VUVuravE\|xSafeEngine\)[^]]*\)\]/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
[ "$needed" = "libVUVuravE.so.1 libxSafeEngine.so.1 " ] || fail "needs '$needed', not libVUVuravE.so.1 libxSafeEngine.so.1"
grep -q '(RPATH)' <<<"$dynamic" && fail "carries an RPATH: $(grep '(RPATH)' <<<"$dynamic")"
runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$runpath" = '$ORIGIN' ] || fail "RUNPATH is '$runpath', not \$ORIGIN"
echo "libqvNorvessa.so.1: SONAME libqvNorvessa.so.1, 8 exports under QVNORVESSA_1, needs libVUVuravE.so.1 and" \
     "libxSafeEngine.so.1, RUNPATH \$ORIGIN"
