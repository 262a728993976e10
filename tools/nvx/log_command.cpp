#include "log_command.h"

#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>

#include "call_output.h"
#include "day_log.h"
#include "host_platform.h"
#include "installation.h"
#include "terminal_text.h"

namespace host {

namespace {

// Five looks at the file per second.
constexpr int kFollowPollMs = 200;

// The filters are combined with "and"; an empty text or phase 0 switches one off. The phase filter
// is met as soon as one kLogin5001 exchange of the login has that phase.
bool Keep(const Login &login, const cli::Options &o) {
  if (!o.cidFilter.empty() && login.cid != o.cidFilter) return false;
  if (!o.resultFilter.empty() && login.Result() != o.resultFilter) return false;
  if (o.phaseFilter != 0) {
    bool has = false;
    for (const Exchange &e : login.exchanges) has |= e.route == Route::kLogin5001 && e.phase == o.phaseFilter;
    if (!has) return false;
  }
  return true;
}

const char *LineName(LineKind kind) {
  switch (kind) {
    case LineKind::kRequest: return "request";
    case LineKind::kAnswer: return "answer";
    case LineKind::kCommError: return "communication error";
    default: return "line";
  }
}

// Every text of a log line came from the engine, a server or a plug-in: shown escaped.
std::string Shown(const std::string &text) { return tool::EscapeForTerminal(text); }

void PrintRecord(const LogLine &line, int phase) {
  std::printf("  %-8s %-19s CID=%s  (line %d)\n", RouteName(line.route, phase).c_str(), LineName(line.kind),
              Shown(line.cid).c_str(), line.number);
  if (line.kind == LineKind::kCommError) {
    std::printf("      %s\n", line.fields.empty() ? "" : Shown(line.fields.front()).c_str());
    return;
  }
  for (size_t i = 0; i < line.fields.size(); ++i) {
    if (line.fields[i].empty()) continue;
    const std::string name = FieldName(line.kind == LineKind::kRequest, line.route, phase, static_cast<int>(i));
    std::printf("    %3zu  %-41s %s\n", i, name.c_str(), Shown(line.fields[i]).c_str());
  }
}

void PrintLogin(const Login &login) {
  std::printf("\nlogin %d  %s  CID=%s  %s  (line %d)\n", login.number, login.kind.c_str(),
              login.cid.empty() ? "-" : Shown(login.cid).c_str(), login.Result().c_str(), login.firstLine);
  for (const Exchange &e : login.exchanges) {
    if (e.hasRequest) PrintRecord(e.request, e.phase);
    if (e.hasAnswer) PrintRecord(e.answer, e.phase);
  }
  for (const LogLine &r : login.reports) {
    std::printf("  report  (line %d)\n      %s\n", r.number, Shown(r.text).c_str());
  }
}

// The JSON counterpart of PrintRecord: a communication error gets "error" in place of "fields",
// and the field numbers keep their gaps where empty fields were left out.
nlohmann::json LineJson(const LogLine &line, int phase) {
  nlohmann::json out = {{"line", line.number}, {"text", line.text}};
  if (line.kind == LineKind::kCommError) {
    out["error"] = line.fields.empty() ? "" : line.fields.front();
    return out;
  }
  nlohmann::json fields = nlohmann::json::array();
  for (size_t i = 0; i < line.fields.size(); ++i) {
    if (line.fields[i].empty()) continue;
    fields.push_back({{"number", i},
                      {"name", FieldName(line.kind == LineKind::kRequest, line.route, phase, static_cast<int>(i))},
                      {"value", line.fields[i]}});
  }
  out["fields"] = fields;
  return out;
}

std::string Dumped(const nlohmann::json &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the log line by line (line ends removed); false when it cannot be read. *bytes: how far it read.
bool ReadLines(const std::string &file, const std::function<void(const std::string &)> &each, long long *bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    *bytes += static_cast<long long>(line.size()) + (in.eof() ? 0 : 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    each(line);
  }
  return !in.bad();
}

// Follows the file from size on, printing each complete new line as it is written (with json: one JSON
// object a line); with --today it moves to the next day's file after midnight. number: the lines read so
// far. Runs until interrupted.
[[noreturn]] void Follow(std::string file, long long size, int number, bool today, const std::string &base,
                         bool json) {
  std::string pending;
  for (;;) {
    if (today && TodaysLogFile(base) != file) {
      file = TodaysLogFile(base);
      size = 0;
      number = 0;
    }
    std::ifstream in(file, std::ios::binary);
    if (in) {
      in.seekg(0, std::ios::end);
      const long long now = static_cast<long long>(in.tellg());
      if (now < size) size = 0;  // replaced meanwhile
      if (now > size) {
        in.seekg(size);
        std::string chunk(static_cast<size_t>(now - size), '\0');
        in.read(&chunk[0], static_cast<std::streamsize>(chunk.size()));
        size = now;
        pending += chunk;
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
          std::string raw = pending.substr(0, end);
          pending.erase(0, end + 1);
          if (!raw.empty() && raw.back() == '\r') raw.pop_back();
          const LogLine line = ParseLogLine(raw, ++number);
          if (json) {
            nlohmann::json item = ExchangesJson({raw})[0];
            item["number"] = line.number;
            PrintJson(item);
          } else if (line.route == Route::kNone) {
            std::printf("line %d  %s\n", line.number, Shown(line.text).c_str());
          } else {
            std::string compact;
            for (size_t i = 0; i < line.fields.size(); ++i) {
              if (!line.fields[i].empty()) compact += "  " + std::to_string(i) + "=" + line.fields[i];
            }
            std::printf("line %d  %s %s CID=%s%s\n", line.number, RouteName(line.route, line.phase).c_str(),
                        LineName(line.kind), Shown(line.cid).c_str(), Shown(compact).c_str());
          }
          std::fflush(stdout);
        }
      }
    }
    SleepMs(kFollowPollMs);
  }
}

int CannotRead(const std::string &file, bool today, bool json) {
  const std::string error = "cannot read the log file " + file +
                            (today ? " (today's log in the engine's folder; nothing logged today yet?)" : "");
  if (json) PrintJson({{"command", "log"}, {"file", file}, {"error", error}, {"exitCode", cli::kExitFile}});
  std::fprintf(stderr, "nvx: %s\n", error.c_str());
  return cli::kExitFile;
}

// What a reading of the log found, for its summary.
struct Reading {
  std::string file;
  int lines;
  int kept;       // logins the filters kept
  int exchanges;  // theirs
  int maskedNow;
  std::string warning;
};

// The end of the one JSON object whose logins were written as they were read.
void PrintJsonEnd(const Reading &r, const cli::Options &o, const LogPage &page, bool written) {
  nlohmann::json tail = {{"lines", r.lines}, {"maskedNow", r.maskedNow},
                         {"exitCode", written ? cli::kExitOk : cli::kExitFile}};
  if (!r.warning.empty()) tail["warning"] = r.warning;
  if (!o.htmlFile.empty()) tail["page"] = {{"file", o.htmlFile}, {"logins", page.shown()}, {"leftOut", page.leftOut()}};
  std::printf("],%s\n", Dumped(tail).substr(1).c_str());
}

void PrintSummary(const Reading &r, const cli::Options &o, const LogPage &page, bool written, bool afterLogins) {
  std::printf("%slog: %s, %d lines, %d logins, %d exchanges", afterLogins ? "\n" : "", Shown(r.file).c_str(), r.lines,
              r.kept, r.exchanges);
  if (r.maskedNow > 0) std::printf(" (%d lines held a credential in the clear: shown masked)", r.maskedNow);
  std::printf("\n");
  if (!o.htmlFile.empty() && written) {
    std::printf("log: page written to %s (%d logins", o.htmlFile.c_str(), page.shown());
    if (page.leftOut() > 0) std::printf("; the %d before them left out, see --max-logins", page.leftOut());
    std::printf(")\n");
  }
}

}  // namespace

nlohmann::json LoginJson(const Login &login) {
  nlohmann::json exchanges = nlohmann::json::array();
  for (const Exchange &e : login.exchanges) {
    nlohmann::json x = {{"exchange", RouteName(e.route, e.phase)}, {"cid", e.cid}, {"result", e.Result()}};
    if (e.hasRequest) x["request"] = LineJson(e.request, e.phase);
    if (e.hasAnswer) x[e.answer.kind == LineKind::kCommError ? "commError" : "answer"] = LineJson(e.answer, e.phase);
    exchanges.push_back(x);
  }
  nlohmann::json reports = nlohmann::json::array();
  for (const LogLine &r : login.reports) reports.push_back({{"line", r.number}, {"text", r.text}});
  return {{"number", login.number}, {"kind", login.kind}, {"cid", login.cid}, {"result", login.Result()},
          {"firstLine", login.firstLine}, {"exchanges", exchanges}, {"reports", reports}};
}

// Reads the log as a stream: each login is printed (text), written out (JSON, one object whose logins
// follow one another) or kept for the page (the last --max-logins) as soon as it is complete, so that
// a log of any size takes the memory of the logins in flight and of the page, not of the file.
int RunLog(const cli::Options &o) {
  const std::string base = EngineBaseFolder();
  const bool today = o.logFile.empty();
  const std::string file = today ? TodaysLogFile(base) : o.logFile;
  {
    std::ifstream probe(file, std::ios::binary);
    if (!probe) {
      if (o.follow && today) Follow(file, 0, 0, true, base, o.json);
      return CannotRead(file, today, o.json);
    }
  }
  LogPage page(o.pageLogins);
  if (!o.htmlFile.empty() && !page.Open(o.htmlFile)) {
    std::fprintf(stderr, "nvx: cannot write the page %s\n", o.htmlFile.c_str());
    return cli::kExitFile;
  }
  const bool printLogins = !o.json && (o.htmlFile.empty() || o.verbose);
  int kept = 0;
  int exchanges = 0;
  if (o.json) std::printf("{\"command\":\"log\",\"file\":%s,\"logins\":[", Dumped(file).c_str());
  LoginGrouper grouper([&](const Login &login) {
    if (!Keep(login, o)) return;
    ++kept;
    exchanges += static_cast<int>(login.exchanges.size());
    if (o.json) std::printf("%s%s", kept > 1 ? "," : "", Dumped(LoginJson(login)).c_str());
    if (printLogins) PrintLogin(login);
    if (!o.htmlFile.empty()) page.Add(login);
  });
  long long size = 0;
  const bool read = ReadLines(file, [&grouper](const std::string &line) { grouper.Add(line); }, &size);
  grouper.Finish();
  if (!read) {
    if (o.json) std::printf("]}\n");
    return CannotRead(file, today, o.json);
  }
  const std::string warning =
      grouper.engineLines() == 0 ? file + " holds no line of the engine's log (none starts with [NVX])" : "";
  bool written = true;
  if (!o.htmlFile.empty()) written = page.Write(file, grouper.lines(), grouper.maskedNow());

  const Reading reading = {file, grouper.lines(), kept, exchanges, grouper.maskedNow(), warning};
  if (o.json) {
    PrintJsonEnd(reading, o, page, written);
  } else {
    PrintSummary(reading, o, page, written, printLogins && kept > 0);
  }
  std::fflush(stdout);
  if (!warning.empty()) std::fprintf(stderr, "nvx: warning: %s\n", warning.c_str());
  if (!written) {
    std::fprintf(stderr, "nvx: cannot write the page %s\n", o.htmlFile.c_str());
    return cli::kExitFile;
  }
  if (o.follow) Follow(file, size, grouper.lines(), o.today || o.logFile.empty(), base, o.json);
  return cli::kExitOk;
}

}  // namespace host
