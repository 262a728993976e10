#!/usr/bin/env bash
# nvx log --html rendered in headless Chromium: the page of a known log (the demo's day) draws every
# exchange line of the log as an arrow, the refused and failed ones in red, with no script error and no
# resource outside the page.
#   usage: log_page_test.sh NVX LOG-FILE
set -uo pipefail
nvx=$1 log=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "log_page: $*" >&2; exit 1; }

browser=$(command -v chromium || command -v chromium-browser) || fail "no chromium (make setup installs it)"
"$nvx" log "$log" --html "$work/page.html" >"$work/nvx.out" 2>&1 || fail "nvx log failed: $(cat "$work/nvx.out")"
page=$work/page.html

# Self-contained: no address but the SVG namespace, no src or href attribute.
outside=$(grep -oE '(https?|ftp)://[^"'"'"' )]*' "$page" | grep -v '^http://www.w3.org/2000/svg$' | sort -u)
[ -z "$outside" ] || fail "the page names outside resources: $outside"
! grep -qE '<[a-z]+[^>]* (src|href)=' "$page" || fail "the page loads a resource"

# Chromium as root needs --no-sandbox; otherwise it keeps its sandbox.
flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --user-data-dir="$work/profile" --enable-logging=stderr --v=0)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
timeout 60 "$browser" "${flags[@]}" --dump-dom "file://$page" >"$work/dom.html" 2>"$work/chromium.err" ||
  fail "chromium failed: $(tail -5 "$work/chromium.err")"

# The page's console: a script error shows there as "Uncaught".
! grep -q 'Uncaught' "$work/chromium.err" || fail "script error: $(grep 'Uncaught' "$work/chromium.err" | head -3)"
grep -q 'data-rendered="ok"' "$work/dom.html" ||
  fail "the page's script did not finish: $(grep -o 'data-rendered="[^"]*"' "$work/dom.html")"
expected=$(grep -c '(CID=' "$log")
drawn=$(grep -o 'class="arrow exchange [a-z ]*"' "$work/dom.html" | wc -l)
[ "$drawn" -eq "$expected" ] || fail "$drawn exchange arrows drawn for the $expected exchange lines of $log"
logins=$(sed -n 's/^log: .*, \([0-9]*\) logins, .*$/\1/p' "$work/nvx.out")
diagrams=$(grep -o '<svg [^>]*class="login"' "$work/dom.html" | wc -l)
[ "$diagrams" -eq "$logins" ] || fail "$diagrams diagrams for $logins logins"
# Refused answers (status other than Y in field 3 of a 5001 answer) and communication errors are red.
refused=$(iconv -f GBK -t UTF-8 "$log" | grep -E '\]应答\(CID=[^)]*\):NVX\|5001\|[0-9]*\|' |
          awk -F'|' '$4 != "Y"' | wc -l)
errors=$(iconv -f GBK -t UTF-8 "$log" | grep -c '通讯错误(CID=')
red=$(grep -o 'class="arrow exchange answer fail"' "$work/dom.html" | wc -l)
[ "$red" -eq $((refused + errors)) ] || fail "$red red answers for $refused refused answers and $errors errors"
echo "log_page: $diagrams diagrams, $drawn exchange arrows ($red red) for $expected exchange lines, no script error"
