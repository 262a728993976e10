#!/usr/bin/env bash
# A host project outside the tree, as a host team builds it: installs this build into a scratch prefix,
# builds examples/linked_host.c against the installed tree twice, with find_package(qvNorvessa)
# (examples/consumer/CMakeLists.txt) and with pkg-config, and runs each against the installed nvx-sim:
# a login and a re-login, with no LD_LIBRARY_PATH: the CMake build finds the engine through its build run
# path, the pkg-config build through the -Wl,-rpath the host guide gives, and the engine its transport and
# crypto library beside itself (RUNPATH $ORIGIN). Also checks that the programs need the engine by its soname.
#   usage: consumer_test.sh BUILD-DIR SOURCE-DIR
set -uo pipefail
build=$1 source=$2

. "$(dirname "$0")/../lib/test_env.sh" consumer "the consumer"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 || { cat "$work/install.out" >&2; fail "install failed"; }

# The project, apart from the source tree.
mkdir -p "$work/src"
cp "$source/examples/consumer/CMakeLists.txt" "$source/examples/linked_host.c" "$work/src/"

# 1. find_package(qvNorvessa)
cmake -S "$work/src" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-std=c89 -pedantic -Wall -Wextra -Werror" >"$work/configure.out" 2>&1 ||
  { cat "$work/configure.out" >&2; fail "the consumer project does not configure against the installed tree"; }
cmake --build "$work/cmake-build" >"$work/build.out" 2>&1 || { cat "$work/build.out" >&2; fail "the consumer project does not build"; }

# 2. pkg-config
mkdir -p "$work/pc-build"
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs qvNorvessa VUVuravE) || fail "pkg-config knows no qvNorvessa"
libdir=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=libdir qvNorvessa)
flags="$flags -Wl,-rpath,$libdir"
# shellcheck disable=SC2086
cc -std=c89 -pedantic -Wall -Wextra -Werror "$work/src/linked_host.c" $flags -o "$work/pc-build/linked_host" \
  >"$work/cc.out" 2>&1 || { cat "$work/cc.out" >&2; fail "linked_host does not build with pkg-config's flags: $flags"; }

echo "ada|ada-pw-4410|271828|13800000009" >"$work/accounts.txt"
start_sim "$prefix/bin/nvx-sim" --accounts "$work/accounts.txt" || fail "the installed simulator did not start"

for dir in cmake-build pc-build; do
  program=$work/$dir/linked_host
  needed=$(readelf -d "$program")
  grep -q 'NEEDED.*\[libqvNorvessa.so.1\]' <<<"$needed" || fail "$dir/linked_host does not need libqvNorvessa.so.1"
  mkdir -p "$work/$dir/NVXdll"
  cp "$prefix/share/qvNorvessa/NVXdll/Norvessa.ini" "$work/$dir/NVXdll/"
  env -u LD_LIBRARY_PATH "$program" 127.0.0.1 "$port" ada ada-pw-4410 1 271828 >"$work/out.txt" 2>&1 ||
    fail "$dir/linked_host: login or re-login failed"
  grep -qF "login: 1 NVX|5001|2|Y|" "$work/out.txt" && grep -qF "relogin: 1 NVX|5001|9|Y|" "$work/out.txt" ||
    fail "$dir/linked_host: unexpected output"
done
echo "consumer: linked_host built with find_package and with pkg-config against the installed tree; both logged in"
