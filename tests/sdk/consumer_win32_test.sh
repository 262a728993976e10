#!/usr/bin/env bash
# The Win32 CMake package as a host team cross-building with MinGW meets it: installs the win32 build into
# a scratch prefix, builds examples/linked_host.c against it with find_package(qvNorvessa) and the
# project's i686 toolchain (qvNorvessa::qvNorvessa and qvNorvessa::VUVuravE through their import
# libraries), and with pkg-config's flags, and runs both under Wine beside the installed DLLs against a native nvx-sim: login and
# re-login.
#   usage: consumer_win32_test.sh BUILD-DIR SOURCE-DIR NVX-SIM
set -uo pipefail
build=$1 source=$2 sim=$3

. "$(dirname "$0")/../lib/test_env.sh" "consumer (Win32)" linked_host

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 || { cat "$work/install.out" >&2; fail "install failed"; }
mkdir -p "$work/src"
cp "$source/examples/consumer/CMakeLists.txt" "$source/examples/linked_host.c" "$work/src/"
cmake -S "$work/src" -B "$work/b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="-std=c89 -pedantic -Wall -Wextra -Werror" \
  >"$work/configure.out" 2>&1 || { cat "$work/configure.out" >&2; fail "the consumer project does not configure against the Win32 tree"; }
cmake --build "$work/b" >"$work/build.out" 2>&1 || { cat "$work/build.out" >&2; fail "the consumer project does not build"; }
grep -q 'libqvNorvessa.dll.a' "$work/b/build.ninja" || fail "not linked through libqvNorvessa.dll.a"
# And with pkg-config's flags of the same tree.
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs qvNorvessa VUVuravE) || fail "pkg-config knows no qvNorvessa"
# shellcheck disable=SC2086
i686-w64-mingw32-gcc -std=c89 -pedantic -Wall -Wextra -Werror "$work/src/linked_host.c" $flags -o "$work/linked_host_pc.exe" \
  >"$work/cc.out" 2>&1 || { cat "$work/cc.out" >&2; fail "linked_host does not cross-build with pkg-config's flags: $flags"; }

# The host folder: the program beside the installed DLLs and the sample configuration.
host=$work/host
mkdir -p "$host/NVXdll"
cp "$work/b/linked_host.exe" "$prefix"/bin/*.dll "$host/"
cp "$prefix/share/qvNorvessa/NVXdll/Norvessa.ini" "$host/NVXdll/"

echo "ada|ada-pw-4410|271828|13800000009" >"$work/accounts.txt"
start_sim "$sim" --accounts "$work/accounts.txt" || fail "the simulator did not start"
cp "$work/linked_host_pc.exe" "$host/"
for program in linked_host linked_host_pc; do
  capture "$source/cmake/wine-run.sh" "$host/$program.exe" 127.0.0.1 "$port" ada ada-pw-4410 1 271828 ||
    fail "$program: login or re-login failed"
  grep -qF "login: 1 NVX|5001|2|Y|" "$work/out.txt" && grep -qF "relogin: 1 NVX|5001|9|Y|" "$work/out.txt" ||
    fail "$program: unexpected output"
done
echo "consumer (Win32): linked_host cross-built with find_package and with pkg-config against the installed Win32 tree; both logged in under Wine"
