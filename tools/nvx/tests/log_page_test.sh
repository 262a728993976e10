#!/usr/bin/env bash
# nvx log --html rendered in headless Chromium: the page of a known log (the demo's day) draws every
# exchange line of the log as an arrow, the refused and failed ones in red, with no script error and no
# resource outside the page; the labels of left-pointing arrows start after their heads; the Chinese
# messages render in a CJK font; without JavaScript the page lists its logins; a record holding
# "<!--<script>" neither breaks the page nor puts a raw '<' into its data. The screenshot is kept where
# NVX_LOG_PAGE_SCREENSHOT names a file.
#   usage: log_page_test.sh NVX LOG-FILE
set -uo pipefail
nvx=$1 log=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "log_page: $*" >&2; exit 1; }

browser=$(command -v chromium || command -v chromium-browser) || fail "no chromium (make setup installs it)"
[ -n "$(fc-list :lang=zh 2>/dev/null)" ] || fail "no CJK font for the Chinese messages (make setup installs fonts-wqy-zenhei)"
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
# dom PAGE OUT [FLAG...]: the page's document after its script ran.
dom() {
  local from=$1 to=$2
  shift 2
  timeout 60 "$browser" "${flags[@]}" "$@" --dump-dom "file://$from" >"$to" 2>"$work/chromium.err" ||
    fail "chromium failed on $from: $(tail -5 "$work/chromium.err")"
}
dom "$page" "$work/dom.html"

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
# A left-pointing arrow's head spans 3 px left to 9 px right of its line's end (an 8-unit marker at
# stroke width 1.5, reference point 6): its label starts right of that.
python3 - "$work/dom.html" <<'PY' || fail "a label starts under its arrow's head"
import re, sys
dom = open(sys.argv[1], encoding="utf-8").read()
bad = []
for g in re.findall(r'<g class="arrow[^"]*">(.*?)</g>', dom):
    line = re.search(r'<line x1="([\d.]+)" y1="[\d.]+" x2="([\d.]+)"', g)
    text = re.search(r'<text x="([\d.]+)"[^>]*>([^<]*)<', g)
    x1, x2 = float(line.group(1)), float(line.group(2))
    if x2 < x1 and float(text.group(1)) <= x2 + 9:
        bad.append(text.group(2))
if bad:
    print("labels under the head:", bad[:5], file=sys.stderr)
    sys.exit(1)
PY

# The Chinese messages render: with a CJK font two orders of the same characters draw differently
# (without one both are rows of the same missing-glyph box). The characters are the log's own report.
message=$(iconv -f GBK -t UTF-8 "$log" | grep -o '参考CA:证书密码错误' | head -1)
[ -n "$message" ] || fail "the demo log has no Chinese report to draw"
cat >"$work/cjk.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
function draw(text) {
  const c = document.createElement('canvas');
  c.width = 400; c.height = 30;
  const g = c.getContext('2d');
  g.font = '14px sans-serif';
  g.fillText(text, 0, 20);
  return c.toDataURL();
}
const chinese = '${message#参考CA:}';
const reordered = chinese.split('').reverse().join('');
document.body.setAttribute('data-cjk', draw(chinese) !== draw(reordered) ? 'drawn' : 'boxes');
</script></body></html>
HTML
dom "$work/cjk.html" "$work/cjk.dom"
grep -q 'data-cjk="drawn"' "$work/cjk.dom" || fail "the Chinese messages draw as boxes: no CJK font reaches Chromium"
grep -q "$message" "$work/dom.html" || fail "the page does not show $message"
shot=${NVX_LOG_PAGE_SCREENSHOT:-$work/page.png}
timeout 60 "$browser" "${flags[@]}" --hide-scrollbars --window-size=1100,2400 --screenshot="$shot" "file://$page" \
  >/dev/null 2>"$work/chromium.err" || fail "no screenshot: $(tail -3 "$work/chromium.err")"
[ -s "$shot" ] || fail "the screenshot $shot is empty"

# Without JavaScript (blocked in a profile of its own, as a user turns it off): the noscript table, one
# row a login. (--disable-javascript does not stop a page's scripts in headless Chromium.)
mkdir -p "$work/noscript-profile/Default"
echo '{"profile":{"default_content_setting_values":{"javascript":2}}}' >"$work/noscript-profile/Default/Preferences"
dom "$page" "$work/noscript.html" --user-data-dir="$work/noscript-profile"
! grep -q 'data-rendered=' "$work/noscript.html" || fail "the page's script ran with JavaScript blocked"
rows=$(grep -o '<tr><td>[0-9]' "$work/noscript.html" | wc -l)
[ "$rows" -eq "$logins" ] || fail "$rows rows in the page without JavaScript for $logins logins"

# A record that holds "<!--<script>" and "</script>": the page still renders it, and its data holds no
# raw '<' (which could end or open a script element early).
printf '[NVX][5001-2]\xC7\xEB\xC7\xF3(CID=7):NVX|<!--<script>alert(1)</script>|nvx|5001|1|||******|\n' >"$work/markup.log"
"$nvx" log "$work/markup.log" --html "$work/markup.html" >"$work/nvx.out" 2>&1 || fail "nvx log failed: $(cat "$work/nvx.out")"
python3 - "$work/markup.html" <<'PY' || fail "the page's data holds a raw '<'"
import sys
page = open(sys.argv[1], encoding="utf-8").read()
start = page.index('id="nvx-data">') + len('id="nvx-data">')
end = page.index("</script>\n<script>\n'use strict';", start)  # where the data's element ends
sys.exit(1 if "<" in page[start:end] or "alert(1)" not in page[start:end] else 0)
PY
dom "$work/markup.html" "$work/markup.dom"
grep -q 'data-rendered="ok"' "$work/markup.dom" || fail "a record holding <!--<script> broke the page"
[ "$(grep -o '<svg [^>]*class="login"' "$work/markup.dom" | wc -l)" -eq 1 ] || fail "no diagram for the markup record"
! grep -q '<script>alert' "$work/markup.dom" || fail "the record's markup became an element"

echo "log_page: $diagrams diagrams, $drawn exchange arrows ($red red) for $expected exchange lines, no script error,"\
     "labels clear of the heads, Chinese drawn, $rows rows without JavaScript, markup in a record kept as text"
