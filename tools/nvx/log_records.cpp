/*
 * Turns the raw GBK bytes of a log into masked UTF-8 lines and puts those lines together into
 * logins. ParseLogLine classifies a line, splits its record, masks the credentials and converts
 * the rest, and LoginGrouper::Add then places the result. Requests and answers find their login
 * through the connection id in byCid_, while reports, which are read without one, go by
 * lastLogin_, the login of the line before. HandOn gives finished logins to the sink from the
 * front of held_, so they leave in number order. Finish must follow the last Add, or the logins
 * still held never reach the sink.
 */
#include "log_records.h"

#include <cstdlib>
#include <map>

#include "host_platform.h"
#include "record_fields.h"

namespace host {

// The header's extern declaration gives this constant external linkage. MaskField also compares
// against it, to tell a field that was logged masked from one in the clear.
const char kMask[] = "******";

namespace {

// The byte of '|' can also be the second byte of a GBK character.
constexpr char kFieldSeparator = '|';

// The fields joined as the record held them: with a '|' after the last one when closed.
std::string JoinFields(const std::vector<std::string> &fields, bool closed) {
  // JoinRecord ends the record with a separator, which is taken off again for an open one: a and b
  // give "a|b|" when closed and "a|b" when not.
  std::string out = tool::JoinRecord(fields, kFieldSeparator);
  if (!closed && !out.empty()) out.pop_back();
  return out;
}

// A field beyond the end of a short record reads as empty, so callers can compare it without
// checking the size first.
std::string FieldOf(const std::vector<std::string> &fields, size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

// Replaces a present, non-empty field that is not the mask already; true when it did.
bool MaskField(std::vector<std::string> *fields, size_t index) {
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
  // The fields are still GBK bytes here, and the values they are compared with are plain ASCII.
  std::vector<std::string> &f = line->fields;
  bool masked = false;
  if (line->kind == LineKind::kRequest) {
    // The |= form calls MaskField every time. A short-circuiting || would skip the later fields
    // once one had been masked and leave them in the clear.
    masked |= MaskField(&f, 7);
    // The test reads the function number in the record itself. Field 8 is the new password for
    // 5002, but the supplier id in a transfer, where it stays readable.
    if (FieldOf(f, 3) == "5002") masked |= MaskField(&f, 8);
    if (line->route == Route::kLogin5001) {
      const std::string method = FieldOf(f, 19);
      if (method == "1" || method == "3") {
        // Field 19 can also name a signature algorithm, so "1" or "3" does not prove that field 18
        // is a code; the '#' tells a signature record apart.
        if (FieldOf(f, 18).find('#') == std::string::npos) masked |= MaskField(&f, 18);
        if (line->phase == 9 && FieldOf(f, 22).find(',') == std::string::npos) masked |= MaskField(&f, 22);
      }
    }
  } else if (line->kind == LineKind::kAnswer && line->route == Route::kLogin5001 &&
             (line->phase == 2 || line->phase == 9)) {
    // In phase 1 the same field holds certificate information, so the phase is tested before
    // masking.
    masked |= MaskField(&f, 39);
  }
  return masked;
}

// A text shorter than head compares as different, so no length check is needed.
bool StartsWith(const std::string &text, const std::string &head) { return text.compare(0, head.size(), head) == 0; }

// The exchange prefix "[NVX][5001-2]请求" and the like, read into kind, route and phase.
bool ReadExchangePrefix(const std::string &prefix, LogLine *line) {
  // The two arrays are read with the same index and must keep the same order.
  static const char *const kKinds[] = {"请求", "应答", "通讯错误"};
  static const LineKind kLineKinds[] = {LineKind::kRequest, LineKind::kAnswer, LineKind::kCommError};
  std::string rest;
  if (StartsWith(prefix, "[NVX][5001-")) {
    const size_t close = prefix.find(']', 11);
    // The opening text is 11 characters long, so a bracket at 11 means an empty phase and is
    // refused. In "[NVX][5001-2]请求" the bracket is at 12, the phase is 2 and the rest is 请求.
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
  // The route matched but the words after it did not. Clearing it lets ParseLogLine go on with the
  // line as one outside any exchange.
  line->route = Route::kNone;
  return false;
}

}  // namespace

LogLine ParseLogLine(const std::string &gbkLine, int number) {
  LogLine line;
  line.number = number;
  // From "[NVX][5001-2]请求(CID=7):a|b|" this takes the prefix before "(CID=", the id 7 and the
  // record a|b|. A line lacking either mark, or with an unknown prefix, falls through to the tests
  // on the whole line.
  const size_t cidAt = gbkLine.find("(CID=");
  const size_t close = cidAt == std::string::npos ? std::string::npos : gbkLine.find("):", cidAt);
  if (close != std::string::npos && ReadExchangePrefix(GbkToUtf8(gbkLine.substr(0, cidAt)), &line)) {
    line.cid = gbkLine.substr(cidAt + 5, close - cidAt - 5);
    const std::string record = gbkLine.substr(close + 2);
    // A communication error carries a message and not a record, so it is kept whole as field 0,
    // neither split nor masked.
    if (line.kind == LineKind::kCommError) {
      line.text = GbkToUtf8(gbkLine);
      line.fields.push_back(GbkToUtf8(record));
      return line;
    }
    // Remembered before the split, so that the text can be rebuilt with the ending the record had.
    const bool closed = !record.empty() && record.back() == kFieldSeparator;
    line.fields = tool::SplitRecord(record, kFieldSeparator);
    line.maskedNow = MaskCredentials(&line);
    // The masked record, converted field by field so that a trail byte '|' cannot move a boundary.
    for (size_t i = 0; i < line.fields.size(); ++i) line.fields[i] = GbkToUtf8(line.fields[i]);
    // The text is built from the masked fields and not from the raw line, which would bring the
    // credentials back.
    line.text = GbkToUtf8(gbkLine.substr(0, close + 2)) + JoinFields(line.fields, closed);
    return line;
  }
  line.text = GbkToUtf8(gbkLine);
  // The narrower tests must come before the bare "[NVX]" test, which would otherwise take version
  // and lifetime lines for failure reports.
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

// The phase matters only for answers of 5001, and there only for fields 31 and 39, which is why
// those two stand outside the map.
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

std::string Exchange::Result() const {
  if (!hasAnswer) return "open";
  // Must come before the status test: a communication error has one field, so field 3 would read
  // as empty and give "refused".
  if (answer.kind == LineKind::kCommError) return "comm";
  // Further download answers carry a certificate piece in field 3, no status.
  if (!hasRequest && route == Route::kDownload) return "ok";
  return FieldOf(answer.fields, 3) == "Y" ? "ok" : "refused";
}

std::string Login::Result() const {
  // A report outweighs the exchanges: the server may have answered "Y" and the call still failed
  // at a later step. Without reports the last exchange decides, so an accepted prepare followed by
  // a refused phase 2 gives "refused".
  if (!reports.empty()) return "failed";
  if (exchanges.empty()) return "failed";
  const std::string last = exchanges.back().Result();
  return last == "open" ? "failed" : last;
}

namespace {

// Decided from the request that opens the login and not changed by later ones. For phase 2, field
// 19 "1" gives a code login and "3" an SMS login.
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
  // A transfer counts whatever its result, a prepare only once it was answered with "Y".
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
    // The colon is part of the match, so a longer message that merely begins with the same words
    // is not taken.
    if (StartsWith(text, std::string("[NVX]") + m + ":")) return true;
  }
  return false;
}

}  // namespace

LoginGrouper::LoginGrouper(Sink sink, size_t maxOpen) : sink_(std::move(sink)), maxOpen_(maxOpen) {}

Login *LoginGrouper::Held(int number) {
  // With firstHeld_ 5 and three logins held, 6 gives the second one, while 4 and 8 give null. 0
  // always gives null, because numbering starts at 1.
  if (number < firstHeld_ || number >= firstHeld_ + static_cast<int>(held_.size())) return nullptr;
  return &held_[static_cast<size_t>(number - firstHeld_)];
}

int LoginGrouper::NewLogin(const std::string &cid, const std::string &kind, int line) {
  Login login;
  // Logins are added at the back and removed at the front only, so the numbers in held_ have no
  // gaps. Entering the login in byCid_ is left to the caller, and failure logins are not entered.
  login.number = firstHeld_ + static_cast<int>(held_.size());
  login.cid = cid;
  login.kind = kind;
  login.firstLine = line;
  held_.push_back(std::move(login));
  return held_.back().number;
}

// Hands on the oldest logins that no later line can join (all: every one), and the oldest beyond the
// bound.
void LoginGrouper::HandOn(bool all) {
  while (!held_.empty()) {
    const Login &front = held_.front();
    const auto cid = byCid_.find(front.cid);
    const bool joinable = (cid != byCid_.end() && cid->second == front.number) || lastLogin_ == front.number;
    // Stopping at the first login that can still be joined makes finished ones behind it wait,
    // which keeps the order. Above the bound the front goes regardless: with maxOpen_ 256, a 257th
    // login pushes out the oldest.
    if (!all && joinable && held_.size() <= maxOpen_) break;
    // The entry is erased only when it still names this login, since a newer one may have taken
    // the connection over.
    if (cid != byCid_.end() && cid->second == front.number) byCid_.erase(cid);
    if (lastLogin_ == front.number) lastLogin_ = 0;
    // The sink gets a reference into held_ that ends with the pop below, so it must copy what it
    // wants to keep.
    sink_(front);
    held_.pop_front();
    ++firstHeld_;
  }
}

const LogLine &LoginGrouper::Add(const std::string &gbkLine) {
  // The returned reference points to this member and is overwritten by the next Add.
  line_ = ParseLogLine(gbkLine, ++lines_);
  const LogLine &line = line_;
  if (line.maskedNow) ++maskedNow_;
  if (line.kind != LineKind::kOther) ++engineLines_;
  switch (line.kind) {
    case LineKind::kRequest: {
      const auto it = byCid_.find(line.cid);
      Login *current = it == byCid_.end() ? nullptr : Held(it->second);
      int at = 0;
      if (current != nullptr && !current->exchanges.empty()) {
        const bool transfer = line.route == Route::kUpload || line.route == Route::kDownload;
        const bool phase2 = line.route == Route::kLogin5001 && line.phase == 2;
        // On one connection a prepare answered "Y", a download and a phase-2 request form one
        // login, and another prepare starts the next. After a report nothing more is joined.
        if (current->reports.empty() && (transfer || (phase2 && Continues(current->exchanges.back())))) {
          at = current->number;
        }
      }
      if (at == 0) at = NewLogin(line.cid, LoginKind(line), line.number);
      byCid_[line.cid] = at;
      Exchange exchange;
      exchange.route = line.route;
      exchange.phase = line.phase;
      exchange.cid = line.cid;
      exchange.hasRequest = true;
      exchange.request = line;
      Held(at)->exchanges.push_back(std::move(exchange));
      lastLogin_ = at;
      break;
    }
    case LineKind::kAnswer:
    case LineKind::kCommError: {
      const auto it = byCid_.find(line.cid);
      int at = it == byCid_.end() || Held(it->second) == nullptr ? 0 : it->second;
      // An answer whose login is not held, such as one at the start of a cut log, opens a login
      // under this default kind.
      if (at == 0) at = byCid_[line.cid] = NewLogin(line.cid, "certificate login", line.number);
      Login &login = *Held(at);
      Exchange *open = nullptr;
      if (!login.exchanges.empty()) {
        Exchange &last = login.exchanges.back();
        // Only the last exchange can take the answer. A download request with three answers thus
        // becomes three exchanges, the first with the request and the others without.
        if (last.hasRequest && !last.hasAnswer && last.route == line.route) open = &last;
      }
      if (open == nullptr) {
        Exchange exchange;
        exchange.route = line.route;
        exchange.phase = line.phase;
        exchange.cid = line.cid;
        login.exchanges.push_back(std::move(exchange));
        open = &login.exchanges.back();
      }
      open->hasAnswer = true;
      open->answer = line;
      lastLogin_ = at;
      break;
    }
    case LineKind::kReport: {
      const Login *last = Held(lastLogin_);
      // A step report joins the login of the line directly before it, unless that login is of a
      // code or SMS kind.
      const bool sameCall = last != nullptr && IsStepReport(line.text) && last->kind != "code login" &&
                            last->kind != "SMS login" && last->kind != "SMS pre-login";
      if (!sameCall) lastLogin_ = NewLogin("", "failure", line.number);
      Held(lastLogin_)->reports.push_back(line);
      break;
    }
    default:
      // Any other line ends that adjacency. byCid_ is left alone, so a later answer still finds
      // its login.
      lastLogin_ = 0;
      break;
  }
  // Runs after the line is placed, when byCid_ and lastLogin_ already show which logins can still
  // grow.
  HandOn(false);
  return line_;
}

void LoginGrouper::Finish() { HandOn(true); }

LogReading ReadLog(const std::vector<std::string> &gbkLines) {
  LogReading reading;
  LoginGrouper grouper([&reading](const Login &login) { reading.logins.push_back(login); });
  // Unlike the grouper alone, this keeps every line and login in memory. The push copies the line,
  // which the next Add would overwrite.
  for (const std::string &raw : gbkLines) reading.lines.push_back(grouper.Add(raw));
  grouper.Finish();
  reading.maskedNow = grouper.maskedNow();
  return reading;
}

}  // namespace host
