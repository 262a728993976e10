// The engine's log lines read back: each line classified (exchange request, answer, communication error,
// failure report, lifetime line), its record split into numbered fields with their names, credentials
// masked as the engine masks them (also in older logs that hold them in the clear), and the lines
// grouped into exchanges and logins. Used by `nvx log` and by the exchanges of `nvx --json`.
#ifndef NVX_TOOLS_LOG_RECORDS_H
#define NVX_TOOLS_LOG_RECORDS_H

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace host {

// The mask the engine writes in place of a credential.
extern const char kMask[];

enum class LineKind { kRequest, kAnswer, kCommError, kReport, kVersion, kInit, kExit, kOther };
enum class Route { kLogin5001, kUpload, kDownload, kNone };

// One line of the log, its texts in UTF-8.
struct LogLine {
  int number = 0;     // 1-based line number in its file
  LineKind kind = LineKind::kOther;
  Route route = Route::kNone;
  int phase = 0;      // 1, 2 or 9 for function 5001
  std::string cid;    // as printed after "CID="
  std::string text;   // the whole line (UTF-8, credentials masked)
  std::vector<std::string> fields;  // the record's fields (UTF-8, credentials masked); a report: empty
  bool maskedNow = false;  // a credential stood in the clear and is shown masked
};

// Reads one line (the file's GBK bytes, line end removed). Fields are split on the GBK bytes as the
// engine splits them, then converted.
LogLine ParseLogLine(const std::string &gbkLine, int number);

// The name of a request or answer field by number (an empty text for an unnamed field). route and phase
// choose the names of certificate transfers and of the phases' answer fields.
std::string FieldName(bool request, Route route, int phase, int field);

// "5001-2", "upload", "download": the exchange's name as the engine's prefix gives it.
std::string RouteName(Route route, int phase);

// One exchange: a request and its answer or communication error (a download's further answers
// without requests of their own become exchanges of their own with no request).
struct Exchange {
  Route route = Route::kNone;
  int phase = 0;
  std::string cid;
  bool hasRequest = false;
  LogLine request;
  bool hasAnswer = false;  // an answer or a communication error
  LogLine answer;
  // ok (answer field 3 "Y"), refused (another status), comm (communication error), open (no answer yet).
  std::string Result() const;
};

// One login: the exchanges of one NVX_PreLogin, NVX_Login or NVX_ReLogin call (a certificate login's
// prepare, transfers and login phase together), and the failure reports that followed them.
struct Login {
  int number = 0;  // 1-based in the log
  std::string cid;
  std::string kind;  // "SMS pre-login", "code login", "SMS login", "certificate login", "re-login", "failure"
  std::vector<Exchange> exchanges;
  std::vector<LogLine> reports;
  int firstLine = 0;
  // ok, refused, comm or failed (a failure report, or no answer).
  std::string Result() const;
};

struct LogReading {
  std::vector<LogLine> lines;
  std::vector<Login> logins;
  int maskedNow = 0;  // credentials found in the clear and masked
};

// Groups the lines of a log into logins as they are read, and hands each login on once no later line can
// join it (a newer login took its connection, and the line before is not its own), in the order of their
// first lines. It holds at most maxOpen logins: with more in flight at once the oldest is handed on
// early (a late answer on its connection then starts a login of its own). So reading a log takes memory
// for those logins, not for the log.
class LoginGrouper {
 public:
  static constexpr size_t kMaxOpenLogins = 256;
  using Sink = std::function<void(const Login &login)>;

  explicit LoginGrouper(Sink sink, size_t maxOpen = kMaxOpenLogins);
  // One line of the log (its GBK bytes, line end removed); returns it read.
  const LogLine &Add(const std::string &gbkLine);
  // Hands on the logins still held.
  void Finish();

  int lines() const { return lines_; }
  int maskedNow() const { return maskedNow_; }
  // Lines the engine wrote ("[NVX]..."); a file without any is no day's log of the engine.
  int engineLines() const { return engineLines_; }

 private:
  Login *Held(int number);  // a login still held, or null
  int NewLogin(const std::string &cid, const std::string &kind, int line);
  void HandOn(bool all);

  Sink sink_;
  size_t maxOpen_;
  std::deque<Login> held_;             // logins numbered firstHeld_, firstHeld_ + 1, ...
  int firstHeld_ = 1;
  std::map<std::string, int> byCid_;   // the login each connection is in
  int lastLogin_ = 0;                  // the login the line before belongs to (0: none)
  LogLine line_;
  int lines_ = 0;
  int maskedNow_ = 0;
  int engineLines_ = 0;
};

// Reads and groups the lines of a log (GBK bytes, one element a line).
LogReading ReadLog(const std::vector<std::string> &gbkLines);

}  // namespace host

#endif  // NVX_TOOLS_LOG_RECORDS_H
