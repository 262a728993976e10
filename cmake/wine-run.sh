#!/usr/bin/env bash
# Runs a Win32 program under Wine as on a Chinese Windows (ANSI code page 936), quietly, in the project's
# own Wine prefix (build/wine-prefix; WINEPREFIX names another): nothing of the user's ~/.wine is used or
# changed, and no other Wine session of the same user shares the server of ours.
#   usage: wine-run.sh PROGRAM ARGS...   or   wine-run.sh --prefix   (prints the prefix)
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wine-prefix}
if [ "${1:-}" = --prefix ]; then
  echo "$WINEPREFIX"
  exit 0
fi
export WINEDEBUG=-all
export LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
# Only the standard streams go to Wine: the processes Wine starts for itself (services, the desktop) live
# as long as its server and would otherwise keep a descriptor of whoever started us (ctest's own pipe)
# open, so that it waits for them.
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-"
done
exec wine "$@"
