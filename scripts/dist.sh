#!/usr/bin/env bash
# make dist: the release archives from the install trees of the native and win32 builds.
#   dist/qvNorvessa-<version>-linux-x86_64.tar.gz        dist/qvNorvessa-<version>-win32.zip
#   dist/qvNorvessa-<version>-linux-x86_64-debug.tar.gz  dist/qvNorvessa-<version>-win32-debug.zip
#   dist/SHA256SUMS
# Every shipped binary is stripped; its debug information goes into .debug/<file>.debug beside it in
# the debug archive, which has the same top folder and unpacks over the main one (the binary's .gnu_debuglink names that file, so
# gdb finds it). Reproducible: entries sorted, owners 0, times those of the last commit
# (SOURCE_DATE_EPOCH), no compressor time stamps; the same builds give byte-identical archives.
#   usage: scripts/dist.sh [OUT-DIR (dist)] [--twice] [--native-only]
#   (--twice: packs a second time and compares; --native-only: the Linux archives alone, from build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=dist
twice=0
native_only=0
for arg in "$@"; do
  case "$arg" in
    --twice) twice=1 ;;
    --native-only) native_only=1 ;;
    *) out=$arg ;;
  esac
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(sed -n 's/^#define NVX_VERSION_TEXT "\(.*\)"$/\1/p' "$root/include/qvNorvessa.h")
[ -n "$version" ] || { echo "dist: no version in include/qvNorvessa.h" >&2; exit 1; }
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
export TZ=UTC LC_ALL=C
umask 022

# split_debug STAGE DEBUG-STAGE OBJCOPY: every ELF or PE file of STAGE stripped, its debug
# information in DEBUG-STAGE/<dir>/.debug/<name>.debug.
split_debug() {
  local stage=$1 debug=$2 objcopy=$3 file rel dir name
  while IFS= read -r file; do
    case "$(file -b "$file")" in
      ELF*|PE32*) ;;
      *) continue ;;
    esac
    rel=${file#"$stage"/}
    dir=$(dirname "$rel")
    name=$(basename "$rel")
    mkdir -p "$debug/$dir/.debug"
    "$objcopy" --only-keep-debug "$file" "$debug/$dir/.debug/$name.debug"
    # The link is made from the folder of the debug file, so that it records the bare name.
    (cd "$debug/$dir/.debug" && "$objcopy" --strip-debug --strip-unneeded --add-gnu-debuglink="$name.debug" "$file")
  done < <(find "$stage" -type f | sort)
}

# normalise TREE: fixed times and modes.
normalise() {
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -perm -u+x -exec chmod 755 {} +
  find "$1" -type f ! -perm -u+x -exec chmod 644 {} +
}

pack_tar() {  # DIR-PARENT TOP OUT
  tar -C "$1" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --format=gnu -cf - "$2" | gzip -n -9 >"$3"
}
pack_zip() {  # DIR-PARENT TOP OUT
  rm -f "$3"
  (cd "$1" && find "$2" -mindepth 1 | sort | zip -q -X -D -9 -y -@ "$3")
}

# stage PRESET TARGET OBJCOPY PACKER EXTENSION: install the build, split, pack into $pack_dir.
stage() {
  local preset=$1 target=$2 objcopy=$3 packer=$4 ext=$5
  local build=$root/build/$preset
  local top=qvNorvessa-$version-$target
  local work=$work_dir/$target
  [ -f "$build/build.ninja" ] || { echo "dist: build/$preset is not built (make build-$preset)" >&2; exit 1; }
  rm -rf "$work"
  mkdir -p "$work/main" "$work/debug"
  cmake --install "$build" --prefix "$work/main/$top" >/dev/null
  cp "$root/LICENSE" "$work/main/$top/LICENSE"
  split_debug "$work/main/$top" "$work/debug/$top" "$objcopy"
  normalise "$work/main"
  normalise "$work/debug"
  "$packer" "$work/main" "$top" "$pack_dir/$top.$ext"
  "$packer" "$work/debug" "$top" "$pack_dir/$top-debug.$ext"
}

pack_all() {
  pack_dir=$1
  mkdir -p "$pack_dir"
  stage native linux-x86_64 objcopy pack_tar tar.gz
  if [ "$native_only" = 1 ]; then
    (cd "$pack_dir" && sha256sum -- *.tar.gz >SHA256SUMS)
    return
  fi
  stage win32 win32 i686-w64-mingw32-objcopy pack_zip zip
  (cd "$pack_dir" && sha256sum -- *.tar.gz *.zip >SHA256SUMS)
}

work_dir=$(mktemp -d)
trap 'rm -rf "$work_dir"' EXIT
pack_all "$out"
if [ "$twice" = 1 ]; then
  pack_all "$work_dir/again"
  cmp "$out/SHA256SUMS" "$work_dir/again/SHA256SUMS" ||
    { echo "dist: a second packing gave other archives" >&2; diff "$out/SHA256SUMS" "$work_dir/again/SHA256SUMS" >&2; exit 1; }
  echo "dist: packed twice, byte-identical"
fi
(cd "$out" && ls -l -- $(cut -d' ' -f3 SHA256SUMS) && cat SHA256SUMS)
