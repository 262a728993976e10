#!/bin/sh
# Runs a Win32 program under Wine as on a Chinese Windows (ANSI code page 936), quietly.
export WINEDEBUG=-all
export LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
