#!/usr/bin/env bash
# Two clones in different folders give byte-identical release archives: the tree (its tracked and
# untracked files, as they stand) copied to a folder of another name and depth, the native build made
# there as far as the install needs (target nvx_installed), packed by its own scripts/dist.sh, and its
# Linux archives, main and debug, compared with those of DIST-DIR (build ids, debug-link CRCs and the
# debug files' source names all depend on no folder). The Win32 archive is left out: its build in a
# second folder would double the time of the test, and it takes its paths from the same compile options.
#   usage: reproducible_test.sh DIST-DIR SOURCE-DIR [JOBS]
set -uo pipefail
dist=$(cd "$1" && pwd) source=$(cd "$2" && pwd) jobs=${3:-4}
version=$(sed -n 's/^#define NVX_VERSION_TEXT "\(.*\)"$/\1/p' "$source/include/qvNorvessa.h")

. "$source/tests/lib/test_env.sh" reproducible "the second build"

# The same time stamps as the first packing (dist.sh takes them from the last commit).
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 0)}
clone=$work/another/folder/qvNorvessa-second-clone
mkdir -p "$clone"
(cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp -P --parents -t "$clone") ||
  fail "cannot copy the tree"

capture cmake -S "$clone" --preset native || fail "the second clone does not configure"
capture cmake --build "$clone/build/native" -j "$jobs" --target nvx_installed || fail "the second clone does not build"
capture "$clone/scripts/dist.sh" "$work/dist" --native-only || fail "the second clone does not pack"

top=qvNorvessa-$version-linux-x86_64
for archive in "$top.tar.gz" "$top-debug.tar.gz"; do
  [ -f "$dist/$archive" ] || fail "no $archive in $dist"
  if ! cmp -s "$dist/$archive" "$work/dist/$archive"; then
    mkdir -p "$work/a" "$work/b"
    tar -C "$work/a" -xzf "$dist/$archive" && tar -C "$work/b" -xzf "$work/dist/$archive"
    echo "--- files that differ:" >&2
    diff -rq "$work/a" "$work/b" >&2
    fail "$archive differs between $source and $clone"
  fi
done
echo "reproducible: the Linux archives (main and debug) of a second clone in $clone are byte-identical"
