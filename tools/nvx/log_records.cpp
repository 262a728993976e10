/*
 * Turns the raw GBK lines of a log into classified, masked UTF-8 lines and groups them into
 * exchanges and logins. ReadLog hands each line to ParseLogLine, which splits and masks the record
 * while it is still GBK and converts it afterwards. It then attaches requests and answers to the
 * current login of their connection, and failure reports to the login of the line before, so the
 * lines must come in log order. Results are not stored: Exchange::Result and Login::Result derive
 * them from what was gathered. FieldName and RouteName are plain lookups for display.
 */
#include "log_records.h"

#include <cstdlib>
#include <map>

#include "host_platform.h"

namespace host {

// MaskField compares with this text to recognise a field that was masked when it was logged. If it
// differed from what the engine writes, such fields would be counted as credentials in the clear.
const char kMask[] = "******";

namespace {

// As a byte, 0x7C, this can also be the second half of a GBK character, because trail bytes start
// at 0x40.
constexpr char kFieldSeparator = '|';

// Field numbers are positions, so empty fields between bars are kept: "a||b" gives "a", "" and
// "b". A closing bar adds no field: "a|b|" gives "a" and "b", as "a|b" does. An empty record gives
// no fields, and "|" gives one empty field.
std::vector<std::string> SplitFields(const std::string &record) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= record.size()) {
    const size_t bar = record.find(kFieldSeparator, start);
    if (bar == std::string::npos) {
      // A last field without a '|' after it counts as present when it is not empty.
      if (start < record.size()) fields.push_back(record.substr(start));
      break;
    }
    fields.push_back(record.substr(start, bar - start));
    start = bar + 1;
  }
  return fields;
}

// The reverse of SplitFields. Since the split drops the information whether the record ended in a
// bar, the caller passes it as closed: "a" and "b" become "a|b|" or "a|b".
std::string JoinFields(const std::vector<std::string> &fields, bool closed) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    out += fields[i];
    if (i + 1 < fields.size() || closed) out += kFieldSeparator;
  }
  return out;
}

// A field past the end of a short record reads as empty, so callers can compare fields by number
// without checking the length first.
std::string FieldOf(const std::vector<std::string> &fields, size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

// Replaces a present, non-empty field that is not the mask already; true when it did.
bool MaskField(std::vector<std::string> *fields, size_t index) {
  // An absent field is left absent, so masking does not lengthen the record.
  if (index >= fields->size()) return false;
  std::string &f = (*fields)[index];
  if (f.empty() || f == kMask) return false;
  f = kMask;
  return true;
}

// The credentials of a logged record, masked where the engine masks them: request field 7; in code and
// SMS requests (field 19 "1" or "3") field 18, the code, and in their re-logins field 22, the token;
// answer field 39 (the re-login token) of phases 2 and 9. A certificate request's field 18 is its
// signature record ('#' record) and its field 22 its descriptor (',' record): those stay.
bool MaskCredentials(LogLine *line) {
  std::vector<std::string> &f = line->fields;
  // The |= below evaluates its right side each time, so later fields are masked even when an
  // earlier one already was; a || would stop at the first hit.
  bool masked = false;
  if (line->kind == LineKind::kRequest) {
    masked |= MaskField(&f, 7);
    // Chosen by the function number, since field 8 is the new password in one kind of request but
    // the supplier id in a certificate transfer.
    if (FieldOf(f, 3) == "5002") masked |= MaskField(&f, 8);
    if (line->route == Route::kLogin5001) {
      const std::string method = FieldOf(f, 19);
      // Field 19 holds either a login method or a signature algorithm, so "1" or "3" alone does
      // not prove a code or SMS request. The '#' and ',' tests below settle it. Both bytes lie
      // under 0x40, so they cannot be the trail byte of a GBK character.
      if (method == "1" || method == "3") {
        if (FieldOf(f, 18).find('#') == std::string::npos) masked |= MaskField(&f, 18);
        if (line->phase == 9 && FieldOf(f, 22).find(',') == std::string::npos) masked |= MaskField(&f, 22);
      }
    }
  } else if (line->kind == LineKind::kAnswer && line->route == Route::kLogin5001 &&
             (line->phase == 2 || line->phase == 9)) {
    // In phase 1 the same field carries certificate information and is left readable.
    masked |= MaskField(&f, 39);
  }
  return masked;
}

bool StartsWith(const std::string &text, const std::string &head) { return text.compare(0, head.size(), head) == 0; }

// The exchange prefix "[NVX][5001-2]请求" and the like, read into kind, route and phase.
bool ReadExchangePrefix(const std::string &prefix, LogLine *line) {
  // The two arrays are read with one index and must keep the same order and length, as must the
  // bound of the loop below. The texts are UTF-8, so the prefix has to be converted before it
  // comes here.
  static const char *const kKinds[] = {"请求", "应答", "通讯错误"};
  static const LineKind kLineKinds[] = {LineKind::kRequest, LineKind::kAnswer, LineKind::kCommError};
  std::string rest;
  if (StartsWith(prefix, "[NVX][5001-")) {
    // 11 is the length of "[NVX][5001-". For "[NVX][5001-2]请求" the bracket is found at 12, the
    // phase is the one character at 11, and the rest is "请求". A prefix with no phase digits
    // between is refused.
    const size_t close = prefix.find(']', 11);
    if (close == std::string::npos || close == 11) return false;
    line->route = Route::kLogin5001;
    line->phase = std::atoi(prefix.substr(11, close - 11).c_str());
    rest = prefix.substr(close + 1);
  } else if (StartsWith(prefix, "[NVX][上传证书]")) {
    line->route = Route::kUpload;
    rest = prefix.substr(std::string("[NVX][上传证书]").size());
  } else if (StartsWith(prefix, "[NVX][下载证书]")) {
    line->route = Route::kDownload;
    rest = prefix.substr(std::string("[NVX][下载证书]").size());
  } else {
    return false;
  }
  for (int k = 0; k < 3; ++k) {
    if (rest == kKinds[k]) {
      line->kind = kLineKinds[k];
      return true;
    }
  }
  // The route was set before the ending was known; it is taken back so that the line does not pass
  // for part of an exchange.
  line->route = Route::kNone;
  return false;
}

}  // namespace

// Tries the line as an exchange first, and falls back to the lifetime lines and reports when the
// prefix does not fit. With "(CID=7):a|b|" after a known prefix, cid becomes "7" and the fields
// "a" and "b".
LogLine ParseLogLine(const std::string &gbkLine, int number) {
  LogLine line;
  line.number = number;
  const size_t cidAt = gbkLine.find("(CID=");
  const size_t close = cidAt == std::string::npos ? std::string::npos : gbkLine.find("):", cidAt);
  if (close != std::string::npos && ReadExchangePrefix(GbkToUtf8(gbkLine.substr(0, cidAt)), &line)) {
    line.cid = gbkLine.substr(cidAt + 5, close - cidAt - 5);
    const std::string record = gbkLine.substr(close + 2);
    // What follows a communication error is free text, not a record, so it is kept whole as the
    // single field 0.
    if (line.kind == LineKind::kCommError) {
      line.text = GbkToUtf8(gbkLine);
      line.fields.push_back(GbkToUtf8(record));
      return line;
    }
    // Must be taken from the record itself, since the split fields no longer show it.
    const bool closed = !record.empty() && record.back() == kFieldSeparator;
    std::vector<std::string> gbkFields = SplitFields(record);
    line.fields = gbkFields;
    // Masking comes before the conversion and before text is put together, so fields and text both
    // carry the mask. Building text from gbkLine instead would bring the credentials back.
    line.maskedNow = MaskCredentials(&line);
    // The masked record, converted field by field so that a trail byte '|' cannot move a boundary.
    for (size_t i = 0; i < line.fields.size(); ++i) line.fields[i] = GbkToUtf8(line.fields[i]);
    line.text = GbkToUtf8(gbkLine.substr(0, close + 2)) + JoinFields(line.fields, closed);
    return line;
  }
  line.text = GbkToUtf8(gbkLine);
  // The specific lifetime texts are tested before the bare "[NVX]", which they also start with;
  // the other way round they would all count as reports. A line that matches none keeps kOther.
  if (StartsWith(line.text, "[NVX]version:")) {
    line.kind = LineKind::kVersion;
  } else if (line.text == "[NVX]InitInstance...") {
    line.kind = LineKind::kInit;
  } else if (line.text == "[NVX]ExitInstance...") {
    line.kind = LineKind::kExit;
  } else if (StartsWith(line.text, "[NVX]")) {
    line.kind = LineKind::kReport;
  }
  return line;
}

// The same number means different things by direction and route: request field 8 is "supplier id"
// in a transfer and "new password" otherwise.
std::string FieldName(bool request, Route route, int phase, int field) {
  if (route == Route::kUpload || route == Route::kDownload) {
    if (request) {
      static const std::map<int, std::string> kTransferRequest = {
          {0, "client tag"}, {1, "account"}, {2, "client station"}, {3, "function"}, {4, "serial number"},
          {7, "password"}, {8, "supplier id"}, {9, "application id"}, {10, "piece count"},
          {11, "piece number"}, {12, "certificate piece"}};
      const auto it = kTransferRequest.find(field);
      return it == kTransferRequest.end() ? "" : it->second;
    }
    if (field == 0) return "server tag";
    if (field == 1) return "function";
    // The first answer to a download has a status here and later ones a piece. The number alone
    // does not tell which, so the name gives both.
    if (field == 3) return route == Route::kDownload ? "status or certificate piece" : "status";
    if (field == 4) return route == Route::kDownload ? "piece count or reason" : "reason";
    if (field == 5) return "reason text";
    return "";
  }
  if (request) {
    static const std::map<int, std::string> kRequest = {
        {0, "client tag"}, {1, "account"}, {2, "client station"}, {3, "function"}, {4, "serial number"},
        {7, "password"}, {8, "new password"}, {11, "engine mark"}, {14, "phase"}, {15, "supplier id"},
        {16, "challenge"}, {17, "certificate details"}, {18, "code or signature record"},
        {19, "login method or signature algorithm"}, {21, "application id"},
        {22, "re-login token or certificate descriptor"}};
    const auto it = kRequest.find(field);
    return it == kRequest.end() ? "" : it->second;
  }
  static const std::map<int, std::string> kAnswer = {
      {0, "server tag"}, {1, "function"}, {2, "phase"}, {3, "status"}, {4, "reason"}, {5, "reason text"},
      {6, "phone (masked)"}, {7, "code validity (s)"}, {32, "proof algorithm"}, {33, "data to sign"},
      {34, "server certificate status"}, {35, "client certificate status"}, {40, "security mode"}};
  // Fields 31 and 39 depend on the phase, so they are answered before the table, which has no
  // entry for them.
  if (field == 31) return phase == 1 ? "server proof" : "server envelope";
  if (field == 39) return phase == 1 ? "certificate information" : "re-login token";
  const auto it = kAnswer.find(field);
  return it == kAnswer.end() ? "" : it->second;
}

std::string RouteName(Route route, int phase) {
  switch (route) {
    case Route::kLogin5001: return "5001-" + std::to_string(phase);
    case Route::kUpload: return "upload";
    case Route::kDownload: return "download";
    default: return "";
  }
}

// The order of the tests matters. A communication error has only field 0, so its missing status
// would read as "refused" if it were not caught first. An answer too short to have field 3 does
// count as refused.
std::string Exchange::Result() const {
  if (!hasAnswer) return "open";
  if (answer.kind == LineKind::kCommError) return "comm";
  // Further download answers carry a certificate piece in field 3, no status.
  if (!hasRequest && route == Route::kDownload) return "ok";
  return FieldOf(answer.fields, 3) == "Y" ? "ok" : "refused";
}

// A failure report outweighs the answers: a login whose last exchange was accepted but which was
// followed by a report is "failed". Without reports only the last exchange decides, and an
// unanswered one counts as failed.
std::string Login::Result() const {
  if (!reports.empty()) return "failed";
  if (exchanges.empty()) return "failed";
  const std::string last = exchanges.back().Result();
  return last == "open" ? "failed" : last;
}

namespace {

// Judges a login by its first request only. Method "3" means a pre-login in phase 1 but the login
// itself in phase 2. A phase-2 request that ReadLog joins to an earlier login does not come here,
// so its field 19 is not taken for a method.
std::string LoginKind(const LogLine &request) {
  const std::string method = FieldOf(request.fields, 19);
  if (request.route != Route::kLogin5001) return "certificate login";
  if (request.phase == 9) return "re-login";
  if (request.phase == 1) return method == "3" ? "SMS pre-login" : "certificate login";
  if (method == "1") return "code login";
  if (method == "3") return "SMS login";
  return "certificate login";
}

// True when a phase-2 request continues the login whose last exchange is last: a certificate login
// after its accepted prepare or a transfer.
bool Continues(const Exchange &last) {
  // A transfer is continued whatever its result, whereas a prepare must have been accepted: after
  // a refused one, a phase-2 request opens a new login.
  if (last.route == Route::kUpload || last.route == Route::kDownload) return true;
  return last.route == Route::kLogin5001 && last.phase == 1 && last.Result() == "ok";
}

// True for the failure reports of the certificate steps that follow an exchange within the same call;
// the others (unknown method, pre-login of another method, a failed activation) are reported before
// anything is sent, so they stand for a call of their own.
bool IsStepReport(const std::string &text) {
  static const char *const kStepMessages[] = {
      "服务器端无该客户证书或已失效", "客户端无服务器证书或已失效", "(QVM)验证服务端签名不正确", "服务端签名不正确",
      "签名失败", "组成数字信封失败", "调用认证厂商功能失败", "拆解数字信封失败", "验证码不匹配", "上传证书失败",
      "下载证书失败"};
  for (const char *m : kStepMessages) {
    // The colon is part of the match, so a longer message that merely begins with one of these
    // texts is not taken for it.
    if (StartsWith(text, std::string("[NVX]") + m + ":")) return true;
  }
  return false;
}

}  // namespace

// Follows two links at once: currentByCid ties requests and answers to a connection, and lastLogin
// ties a report, which carries no connection here, to the line before it. For one connection, a
// 5001-1 request, its answer "Y", a 5001-2 request and its answer make one login with two
// exchanges. Were the first answer not "Y", the third line would open login 2.
LogReading ReadLog(const std::vector<std::string> &gbkLines) {
  LogReading reading;
  std::map<std::string, int> currentByCid;  // the login each connection is in
  int lastLogin = -1;                       // the login the line before belongs to
  // Returns an index, not a reference, because adding a login can move the vector's elements. For
  // the same reason callers take references into logins only after calling it.
  auto newLogin = [&](const std::string &cid, const std::string &kind, int line) {
    Login login;
    login.number = static_cast<int>(reading.logins.size()) + 1;
    login.cid = cid;
    login.kind = kind;
    login.firstLine = line;
    reading.logins.push_back(login);
    return static_cast<int>(reading.logins.size()) - 1;
  };

  int number = 0;
  for (const std::string &raw : gbkLines) {
    LogLine line = ParseLogLine(raw, ++number);
    // Counts lines: two credentials masked in the same line add one.
    if (line.maskedNow) ++reading.maskedNow;
    reading.lines.push_back(line);
    switch (line.kind) {
      case LineKind::kRequest: {
        auto it = currentByCid.find(line.cid);
        int at = -1;
        // The test for exchanges keeps back() below from being called on an empty vector.
        if (it != currentByCid.end() && !reading.logins[static_cast<size_t>(it->second)].exchanges.empty()) {
          const Login &current = reading.logins[static_cast<size_t>(it->second)];
          const bool transfer = line.route == Route::kUpload || line.route == Route::kDownload;
          const bool phase2 = line.route == Route::kLogin5001 && line.phase == 2;
          // A login that already has a report is over, so the next request on its connection
          // starts another. Otherwise transfers join it without a further test, phase 2 joins if
          // Continues agrees, and phases 1 and 9 open a new login.
          if (current.reports.empty() && (transfer || (phase2 && Continues(current.exchanges.back())))) {
            at = it->second;
          }
        }
        if (at < 0) at = newLogin(line.cid, LoginKind(line), line.number);
        currentByCid[line.cid] = at;
        Exchange exchange;
        exchange.route = line.route;
        exchange.phase = line.phase;
        exchange.cid = line.cid;
        exchange.hasRequest = true;
        exchange.request = line;
        reading.logins[static_cast<size_t>(at)].exchanges.push_back(exchange);
        lastLogin = at;
        break;
      }
      case LineKind::kAnswer:
      case LineKind::kCommError: {
        auto it = currentByCid.find(line.cid);
        int at = it == currentByCid.end() ? -1 : it->second;
        // An answer whose connection has had no request yet, as when the lines begin in the middle
        // of a call, gets a login of its own.
        if (at < 0) at = currentByCid[line.cid] = newLogin(line.cid, "certificate login", line.number);
        Login &login = reading.logins[static_cast<size_t>(at)];
        Exchange *open = nullptr;
        if (!login.exchanges.empty()) {
          Exchange &last = login.exchanges.back();
          if (last.hasRequest && !last.hasAnswer && last.route == line.route) open = &last;
        }
        // Only the first answer fills the waiting request. A download request followed by three
        // answers thus gives three exchanges, the last two without a request, which
        // Exchange::Result reads as "ok".
        if (open == nullptr) {
          Exchange exchange;
          exchange.route = line.route;
          exchange.phase = line.phase;
          exchange.cid = line.cid;
          login.exchanges.push_back(exchange);
          open = &login.exchanges.back();
        }
        open->hasAnswer = true;
        open->answer = line;
        lastLogin = at;
        break;
      }
      case LineKind::kReport: {
        // Needs a login on the line directly before and a message of the certificate steps. The
        // three kinds named here do not take such a report, so after them it stands alone.
        const bool sameCall = lastLogin >= 0 && IsStepReport(line.text) &&
                              reading.logins[static_cast<size_t>(lastLogin)].kind != "code login" &&
                              reading.logins[static_cast<size_t>(lastLogin)].kind != "SMS login" &&
                              reading.logins[static_cast<size_t>(lastLogin)].kind != "SMS pre-login";
        // This login has no connection and is not entered in currentByCid, so later requests
        // cannot join it.
        if (!sameCall) lastLogin = newLogin("", "failure", line.number);
        reading.logins[static_cast<size_t>(lastLogin)].reports.push_back(line);
        break;
      }
      default:
        // Cuts the link for reports only. currentByCid is kept, so an answer after such a line
        // still finds its login.
        lastLogin = -1;
        break;
    }
  }
  return reading;
}

}  // namespace host
