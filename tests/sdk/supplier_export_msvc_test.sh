#!/usr/bin/env bash
# The supplier header's MSVC route: a plug-in compiled in MSVC mode (clang for i686-pc-windows-msvc, so
# _MSC_VER and __pragma, no __GNUC__) and linked with lld-link exports exactly the eleven entry points
# under their plain names, from NVX_SUPPLIER_BUILD alone (no .def).
#   usage: supplier_export_msvc_test.sh SOURCE-DIR
set -uo pipefail
source=$1
fail() { echo "supplier export (MSVC): $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clang --target=i686-pc-windows-msvc -ffreestanding -fms-extensions -std=c89 -Wall -Wextra -Werror \
  -I"$source/include" -c "$source/tests/sdk/msvc_plugin_stub.c" -o "$work/plugin.obj" || fail "does not compile"
lld-link /dll /noentry /nodefaultlib /machine:x86 /out:"$work/NVX_msvc.dll" "$work/plugin.obj" >"$work/link.out" 2>&1 ||
  { cat "$work/link.out" >&2; fail "does not link"; }
exports=$(llvm-readobj-14 --coff-exports "$work/NVX_msvc.dll" | awk '$1 == "Name:" && NF == 2 {print $2}' | sort | tr '\n' ' ')
[ "$exports" = "ChangePassword CheckServiceCertValid ClearSession DownLoadCertificate Envelope GetSupplierInfo GetcustCertDetail InitializeSession SignData UpTransCertificate VerifySignData " ] ||
  fail "exports: $exports"
echo "supplier export (MSVC): the eleven plain names from NVX_SUPPLIER_BUILD"
