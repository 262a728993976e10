#!/usr/bin/env bash
# Installs what the build and the tests need, only what is missing; safe to run again.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev libssl-dev
          g++-mingw-w64-i686-posix wine wine32:i386 libgnutls30:i386 locales openssl file
          nlohmann-json3-dev chromium binutils-mingw-w64-i686 llvm-14 zip unzip pkgconf python3 gdb lld-14
          libgcrypt20-dev libksba-dev libgcrypt-mingw-w64-dev libksba-mingw-w64-dev libgpg-error-mingw-w64-dev
          help2man pandoc man-db fonts-wqy-zenhei)
# nlohmann-json3-dev: the JSON of nvx --json (header only, also used by the Win32 build) and the
# tests that parse it back; chromium: the test that renders nvx log's HTML page headless.
# binutils-mingw-w64-i686, llvm-14 (llvm-dlltool): the Win32 import libraries; zip, unzip: the Win32
# release archive and its test; pkgconf: the consumer test's pkg-config build; python3: the table of
# make bench; gdb: the archive test reads the engine's lines through its debug link; lld-14: the test
# of the plug-in header's MSVC export route; help2man, pandoc: the man pages, made at build time from the
# tools' --help and the host guide; man-db: the test that renders them (man -l).
# libgcrypt and libksba (Linux, and the static i686 libraries with libgpg-error): the reference plug-in's
# Win32 cryptography, linked into NVX_refca.dll, and its native build that is tested against OpenSSL.
# fonts-wqy-zenhei: a CJK font, so that the log page's screenshot test sees the engine's Chinese
# messages drawn (the smallest Debian CJK font).

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Wine runs the Win32 tests as on a Chinese Windows: its ANSI code page follows LC_ALL=zh_CN.UTF-8.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$'; then
  echo "setup: generating the zh_CN.UTF-8 locale"
  "${sudo_cmd[@]}" sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# Create the project's Wine prefix once, before tests start many Wine processes at the same time.
. "$(dirname "$0")/../cmake/wine-session.sh"
wine_session_prefix || exit 1
echo "setup: ready"
