// The page of nvx log --html: the logins as JSON inside the page, drawn by the page's own script as one
// sequence diagram per login (host, engine, server and plug-in lanes; an arrow per request and answer,
// failures in red, the fields on hover and on click). No resource outside the file.
#include <fstream>

#include "host_platform.h"
#include "log_command.h"

namespace host {

namespace {

// Write sends this first, and the raw string ends with the summary and logins elements still
// empty. The script in kTail looks them up by id and fills them, so an id changed here must change
// there too. The content policy blocks every fetched resource and allows inline style and script
// alone, so whatever the page needs has to stand in these strings. The rule for #details belongs
// to the element that kData opens.
const char kHead[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>qvNorvessa log</title>
<style>
body { font: 14px sans-serif; margin: 1em 2em; color: #222; }
h1 { font-size: 1.3em; } h2 { font-size: 1.05em; margin: 1.5em 0 .3em; }
.ok { color: #17692c; } .fail { color: #b3141b; }
svg { border: 1px solid #ddd; background: #fcfcfc; }
table { border-collapse: collapse; } td, th { border: 1px solid #ccc; padding: .2em .5em; text-align: left; }
.lane line { stroke: #aaa; stroke-dasharray: 4 3; } .lane text { font-weight: bold; text-anchor: middle; }
.arrow line { stroke: #333; stroke-width: 1.5; marker-end: url(#head); } .arrow text { font-size: 12px; }
.arrow.fail line { stroke: #b3141b; marker-end: url(#headfail); } .arrow.fail text { fill: #b3141b; }
.arrow.inferred line { stroke-dasharray: 5 4; stroke: #777; }
.arrow { cursor: pointer; } .arrow:hover line { stroke-width: 3; }
#details { position: fixed; right: 1em; top: 1em; width: 32em; max-height: 90vh; overflow: auto; background: #fff;
           border: 1px solid #999; padding: .5em; font: 12px monospace; white-space: pre-wrap; display: none; }
</style></head>
<body>
<h1>qvNorvessa log</h1>
<p id="summary"></p>
<div id="logins"></div>
)";

// After the noscript table: the details pane and the data.
const char kData[] = R"(<pre id="details"></pre>
<script type="application/json" id="nvx-data">)";

// Closes the data element that kData opened, then runs at once, so the JSON must already stand
// before it. Log texts go in through textContent or attributes and are never parsed as markup.
// Each arrow takes 34 units from y = 55, and rows must count at least as many arrows as are drawn:
// one exchange with request and answer and no report, outside a certificate login, gives 5 rows
// and a height of 220, with arrows at 55, 89, 123 and 157. An exception ends up in data-rendered
// instead of "ok".
const char kTail[] = R"(</script>
<script>
'use strict';
(function () {
  const NS = 'http://www.w3.org/2000/svg';
  const lanes = { host: 70, engine: 250, server: 430, plugin: 610 };
  const laneNames = { host: 'host', engine: 'engine', server: 'server', plugin: 'plug-in' };
  const exportOf = { 'SMS pre-login': 'NVX_PreLogin', 're-login': 'NVX_ReLogin' };
  const details = document.getElementById('details');
  function el(name, attrs, parent) {
    const e = document.createElementNS(NS, name);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(e);
    return e;
  }
  function fieldsText(title, record) {
    let t = title + '\n';
    if (!record) return t;
    if (record.error !== undefined) return t + record.error + '\n';
    for (const f of record.fields) t += String(f.number).padStart(3) + '  ' + (f.name || '').padEnd(28) + ' ' + f.value + '\n';
    return t;
  }
  function arrow(svg, y, from, to, label, text, classes) {
    const g = el('g', { class: 'arrow ' + classes }, svg);
    el('line', { x1: lanes[from], y1: y, x2: lanes[to] + (lanes[to] > lanes[from] ? -6 : 6), y2: y }, g);
    // A left-pointing arrow has its head at the left end: its label starts after the head.
    const t = el('text', { x: Math.min(lanes[from], lanes[to]) + (lanes[to] < lanes[from] ? 20 : 8), y: y - 5 }, g);
    t.textContent = label;
    el('title', {}, g).textContent = text;
    g.addEventListener('click', function () { details.style.display = 'block'; details.textContent = text; });
    return g;
  }
  function draw(login, parent) {
    const h = document.createElement('h2');
    h.textContent = 'login ' + login.number + ': ' + login.kind + (login.cid ? ' (CID=' + login.cid + ')' : '') +
                    ', ' + login.result + ', line ' + login.firstLine;
    h.className = login.result === 'ok' ? 'ok' : 'fail';
    parent.appendChild(h);
    const rows = 3 + login.exchanges.length * 2 + login.reports.length + (login.kind === 'certificate login' ? 2 : 0);
    const height = 50 + rows * 34;
    const svg = el('svg', { width: 700, height: height, 'data-login': login.number, class: 'login' }, parent);
    const defs = el('defs', {}, svg);
    for (const [id, color] of [['head', '#333'], ['headfail', '#b3141b']]) {
      const m = el('marker', { id: id, markerWidth: 8, markerHeight: 8, refX: 6, refY: 4, orient: 'auto' }, defs);
      el('path', { d: 'M0,0 L8,4 L0,8 z', fill: color }, m);
    }
    for (const k in lanes) {
      const g = el('g', { class: 'lane' }, svg);
      el('text', { x: lanes[k], y: 20 }, g).textContent = laneNames[k];
      el('line', { x1: lanes[k], y1: 28, x2: lanes[k], y2: height - 10 }, g);
    }
    let y = 55;
    const call = exportOf[login.kind] || (login.kind === 'failure' ? 'export call' : 'NVX_Login');
    arrow(svg, y, 'host', 'engine', call, call + ' (' + login.kind + ')', 'call');
    y += 34;
    let certSteps = login.kind === 'certificate login';
    if (certSteps) {
      arrow(svg, y, 'engine', 'plugin', 'activate, certificate details', 'the plug-in of the policy (from the engine\'s flow, not logged)', 'inferred');
      y += 34;
    }
    for (const x of login.exchanges) {
      const bad = x.result !== 'ok' && x.result !== 'open';
      if (x.request) {
        arrow(svg, y, 'engine', 'server', x.exchange + ' request', fieldsText(x.exchange + ' request, line ' + x.request.line, x.request), 'exchange request');
        y += 34;
      }
      const answer = x.answer || x.commError;
      if (answer) {
        const label = x.exchange + (x.commError ? ' communication error' : ' answer ' + x.result);
        arrow(svg, y, 'server', 'engine', label, fieldsText(label + ', line ' + answer.line, answer), 'exchange answer' + (bad ? ' fail' : ''));
        y += 34;
      }
      if (certSteps && x.exchange === '5001-1' && x.result === 'ok') {
        arrow(svg, y, 'engine', 'plugin', 'check proof, sign', 'the server\'s proof checked and the data signed by the plug-in (not logged)', 'inferred');
        y += 34;
        certSteps = false;
      }
    }
    for (const r of login.reports) {
      arrow(svg, y, 'engine', 'host', r.text, r.text + ' (line ' + r.line + ')', 'report fail');
      y += 34;
    }
    arrow(svg, y, 'engine', 'host', 'result: ' + login.result, 'result ' + login.result, 'result' + (login.result === 'ok' ? '' : ' fail'));
    svg.setAttribute('data-exchange-lines', svg.querySelectorAll('g.exchange').length);
  }
  try {
    const data = JSON.parse(document.getElementById('nvx-data').textContent);
    document.getElementById('summary').textContent = data.file + ': ' + data.lines + ' lines, ' + data.logins.length +
        ' logins' + (data.leftOut ? ' (the last ' + data.logins.length + '; the ' + data.leftOut +
        ' before them left out: nvx log --max-logins N shows more, --cid, --phase and --result choose)' : '') +
        (data.maskedNow ? ', ' + data.maskedNow + ' lines held a credential in the clear (shown masked)' : '');
    const parent = document.getElementById('logins');
    for (const login of data.logins) draw(login, parent);
    document.body.setAttribute('data-rendered', 'ok');
  } catch (e) {
    document.body.setAttribute('data-rendered', 'error: ' + e);
  }
})();
</script>
</body></html>
)";

// JSON text that can stand inside a script element: "</" or "<!--" could end it early, so no '<' stands
// raw (it only occurs inside JSON strings, where \u003c reads the same).
std::string ScriptSafeJson(const nlohmann::json &value) {
  // With the default error handler dump throws on bytes that are not valid UTF-8. The replace
  // handler puts U+FFFD there, so one damaged log line cannot stop the page. The indent of -1
  // keeps the JSON on one line.
  std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The replacement is six characters long, so the search goes on just behind it: in "a<b" with
  // its quotes the '<' is at 2, and the next search starts at 8, on the b.
  for (size_t at = 0; (at = json.find('<', at)) != std::string::npos; at += 6) json.replace(at, 1, "\\u003c");
  return json;
}

// Text as HTML: the five characters that could start markup or end an attribute escaped.
std::string HtmlText(const std::string &text) {
  std::string out;
  for (const char c : text) {
    // Each input character is looked at once and the replacements are not scanned again, so the
    // '&' of an entity is not escaped a second time: a<b&c becomes a&lt;b&amp;c.
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Bytes of a multi-byte UTF-8 character land here one by one. None of them equals an ASCII
      // character, so such text passes unchanged.
      default: out += c;
    }
  }
  return out;
}

// The login's row of the table shown without JavaScript.
std::string NoScriptRow(const Login &login) {
  // The connection id is still in the log's GBK bytes and is converted before it is escaped, while
  // kind and report text are UTF-8 already. Result() returns one of a few fixed words and needs no
  // escaping. Of several reports the first alone is shown, and a login without reports gets an
  // empty cell.
  std::string row = "<tr><td>" + std::to_string(login.number) + "</td><td>" + HtmlText(login.kind) + "</td><td>" +
                    HtmlText(GbkToUtf8(login.cid)) + "</td><td>" + login.Result() + "</td><td>" + std::to_string(login.firstLine) +
                    "</td><td>" + std::to_string(login.exchanges.size()) + "</td><td>" +
                    (login.reports.empty() ? "" : HtmlText(login.reports.front().text)) + "</td></tr>\n";
  return row;
}

}  // namespace

bool LogPage::Open(const std::string &file) {
  // Truncation happens here, so an existing page is lost even when Write is never called. Binary
  // mode keeps the line ends as the strings hold them on every platform.
  out_.open(file, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out_);
}

// Renders the login to text at once, so the Login itself need not outlive the call. Both strings
// are stored already escaped for the place they go to, and Write must put them out as they are.
void LogPage::Add(const Login &login) {
  logins_.push_back({ScriptSafeJson(LoginJson(login)), NoScriptRow(login)});
  // Trimming after the push keeps the newest logins: with a limit of 2, adding logins 1, 2 and 3
  // drops login 1 and sets leftOut_ to 1. The constructor makes the limit at least 1, so the login
  // just added always stays.
  if (logins_.size() > maxLogins_) {
    logins_.pop_front();
    ++leftOut_;
  }
}

// Works once per Open, after the last Add, because it closes the stream at its end. The source
// name appears twice, escaped as HTML in the noscript part and as JSON in the data, since each
// place has its own escaping rules.
bool LogPage::Write(const std::string &source, int lines, int maskedNow) {
  const nlohmann::json head = {{"file", source}, {"lines", lines}, {"maskedNow", maskedNow},
                               {"shown", logins_.size()}, {"leftOut", leftOut_}, {"maxLogins", maxLogins_}};
  std::string json = ScriptSafeJson(head);
  // For two logins the text goes from {...,"shown":2} to {...,"shown":2,"logins":[{...},{...}]}.
  // The head object always has members, so the comma written before "logins" is valid.
  json.pop_back();  // the closing brace: the logins follow
  // Without JavaScript the page still lists its logins.
  out_ << kHead << "<noscript>\n<p>" << HtmlText(source) << ": " << lines << " lines, " << logins_.size() << " logins";
  if (leftOut_ > 0) out_ << " (the last " << logins_.size() << "; the " << leftOut_ << " before them left out)";
  out_ << "; the diagrams need JavaScript.</p>\n<table>\n<tr><th>login</th><th>kind</th><th>CID</th><th>result</th>"
          "<th>first line</th><th>exchanges</th><th>report</th></tr>\n";
  // The rows come from NoScriptRow with their texts escaped, in the order the logins were added.
  for (const ShownLogin &login : logins_) out_ << login.row;
  out_ << "</table>\n</noscript>\n" << kData << json << ",\"logins\":[";
  // The comma goes before every login but the first, as JSON allows none at the end. With no
  // logins the array is simply empty.
  for (size_t i = 0; i < logins_.size(); ++i) out_ << (i == 0 ? "" : ",") << logins_[i].json;
  out_ << "]}" << kTail;
  // Closing flushes what is still buffered, so a full disk may show up only here. The error state
  // of a stream stays set, so the test after the close also covers every earlier write, and a file
  // that was never opened gives false too.
  out_.close();
  return !out_.fail();
}

}  // namespace host
