#!/usr/bin/env bash
# Runs a Win32 program under Wine as on a Chinese Windows (ANSI code page 936), quietly.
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
