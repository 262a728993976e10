/*
 * Reads an engine log, groups its lines into logins and shows them as text, JSON or an HTML page.
 * RunLog takes the file's lines and its size in one read, lets ReadLog build the logins, keeps
 * those that pass the filters and prints them. With follow it then hands the size to Follow, which
 * continues from that byte and does not return.
 */
#include "log_command.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "call_output.h"
#include "day_log.h"
#include "host_platform.h"
#include "installation.h"

namespace host {

namespace {

// Five looks at the file per second.
constexpr int kFollowPollMs = 200;

// Appends the lines to *lines and sets *size to the number of bytes actually read, which is where
// Follow resumes. Binary mode keeps that count equal to the file offset, so carriage returns are
// removed by hand. If the file cannot be opened, both outputs are left as they were.
bool ReadLines(const std::string &file, std::vector<std::string> *lines, long long *size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  *size = static_cast<long long>(all.size());
  std::istringstream split(all);
  std::string line;
  while (std::getline(split, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return true;
}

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

// A communication error has no numbered fields to list, so its first field is printed as the
// message. For requests and answers, empty fields are skipped but the others keep their numbers:
// A, empty, C is shown as 0 and 2.
void PrintRecord(const LogLine &line, int phase) {
  std::printf("  %-8s %-19s CID=%s  (line %d)\n", RouteName(line.route, phase).c_str(), LineName(line.kind),
              line.cid.c_str(), line.number);
  if (line.kind == LineKind::kCommError) {
    std::printf("      %s\n", line.fields.empty() ? "" : line.fields.front().c_str());
    return;
  }
  for (size_t i = 0; i < line.fields.size(); ++i) {
    if (line.fields[i].empty()) continue;
    const std::string name = FieldName(line.kind == LineKind::kRequest, line.route, phase, static_cast<int>(i));
    std::printf("    %3zu  %-41s %s\n", i, name.c_str(), line.fields[i].c_str());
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

// Follows the file from size on, printing each complete new line as it is written (with json: one JSON
// object a line); with --today it moves to the next day's file after midnight. Runs until interrupted.
[[noreturn]] void Follow(std::string file, long long size, bool today, const std::string &base, bool json) {
  // Counts the lines already in the file, so that new ones continue its numbering. A file that
  // does not exist yet leaves the count at 0.
  int number = 0;
  {
    std::vector<std::string> lines;
    long long ignored = 0;
    ReadLines(file, &lines, &ignored);
    number = static_cast<int>(lines.size());
  }
  // Holds the start of a line whose end has not been written yet. If one look reads "abc" with its
  // line end and then "de", abc is printed and "de" waits for the rest.
  std::string pending;
  for (;;) {
    // The name of today's file changes with the date, so a different name means a new day: reading
    // and numbering start again at the beginning of the new file.
    if (today && TodaysLogFile(base) != file) {
      file = TodaysLogFile(base);
      size = 0;
      number = 0;
    }
    // Opened afresh on every look, so a file that appears later or has been replaced under the
    // same name is picked up.
    std::ifstream in(file, std::ios::binary);
    if (in) {
      in.seekg(0, std::ios::end);
      const long long now = static_cast<long long>(in.tellg());
      if (now < size) size = 0;  // replaced meanwhile
      if (now > size) {
        in.seekg(size);
        std::string chunk(static_cast<size_t>(now - size), '\0');
        in.read(&chunk[0], static_cast<std::streamsize>(chunk.size()));
        // The bytes are taken over into pending, so the next look starts after them even if they
        // end in the middle of a line.
        size = now;
        pending += chunk;
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
          std::string raw = pending.substr(0, end);
          pending.erase(0, end + 1);
          if (!raw.empty() && raw.back() == '\r') raw.pop_back();
          const LogLine line = ParseLogLine(raw, ++number);
          if (json) {
            // ExchangesJson sees this single line without its place in the file, so the number is
            // set from the running count.
            nlohmann::json item = ExchangesJson({raw})[0];
            item["number"] = line.number;
            PrintJson(item);
          } else if (line.route == Route::kNone) {
            std::printf("line %d  %s\n", line.number, line.text.c_str());
          } else {
            std::string compact;
            for (size_t i = 0; i < line.fields.size(); ++i) {
              if (!line.fields[i].empty()) compact += "  " + std::to_string(i) + "=" + line.fields[i];
            }
            std::printf("line %d  %s %s CID=%s%s\n", line.number, RouteName(line.route, line.phase).c_str(),
                        LineName(line.kind), line.cid.c_str(), compact.c_str());
          }
          // Without the flush, a program reading through a pipe would get the lines late and in
          // blocks.
          std::fflush(stdout);
        }
      }
    }
    SleepMs(kFollowPollMs);
  }
}

}  // namespace

// The pointers are only read here; the logins belong to the caller and have to exist until this
// returns.
nlohmann::json LoginsJson(const std::vector<const Login *> &logins) {
  nlohmann::json out = nlohmann::json::array();
  for (const Login *login : logins) {
    nlohmann::json exchanges = nlohmann::json::array();
    for (const Exchange &e : login->exchanges) {
      nlohmann::json x = {{"exchange", RouteName(e.route, e.phase)}, {"cid", e.cid}, {"result", e.Result()}};
      if (e.hasRequest) x["request"] = LineJson(e.request, e.phase);
      // The key tells how the exchange ended: "commError" for a communication error, "answer" for
      // a reply. An exchange with neither is left with its request and result.
      if (e.hasAnswer) x[e.answer.kind == LineKind::kCommError ? "commError" : "answer"] = LineJson(e.answer, e.phase);
      exchanges.push_back(x);
    }
    nlohmann::json reports = nlohmann::json::array();
    for (const LogLine &r : login->reports) reports.push_back({{"line", r.number}, {"text", r.text}});
    out.push_back({{"number", login->number}, {"kind", login->kind}, {"cid", login->cid}, {"result", login->Result()},
                   {"firstLine", login->firstLine}, {"exchanges", exchanges}, {"reports", reports}});
  }
  return out;
}

int RunLog(const cli::Options &o) {
  const std::string base = EngineBaseFolder();
  const std::string file = o.logFile.empty() ? TodaysLogFile(base) : o.logFile;
  std::vector<std::string> raw;
  long long size = 0;
  if (!ReadLines(file, &raw, &size)) {
    // When today's log does not exist yet, following waits for it from byte 0. Follow never
    // returns, so the message below is for the remaining cases, such as a file named by the user
    // that cannot be read.
    if (o.follow && o.logFile.empty()) Follow(file, 0, true, base, o.json);
    std::fprintf(stderr, "nvx: cannot read the log file %s%s\n", file.c_str(),
                 o.logFile.empty() ? " (today's log in the engine's folder; nothing logged today yet?)" : "");
    return cli::kExitInstallation;
  }
  const LogReading reading = ReadLog(raw);
  // Holds pointers into reading.logins, so reading must stay unchanged while kept is in use.
  std::vector<const Login *> kept;
  int exchanges = 0;
  for (const Login &login : reading.logins) {
    if (!Keep(login, o)) continue;
    kept.push_back(&login);
    exchanges += static_cast<int>(login.exchanges.size());
  }

  if (!o.htmlFile.empty()) {
    // The page gets copies of the filtered logins, but the lines and the masking count of the
    // whole log.
    LogReading shown;
    for (const Login *login : kept) shown.logins.push_back(*login);
    shown.lines = reading.lines;
    shown.maskedNow = reading.maskedNow;
    if (!WriteLogPage(shown, file, o.htmlFile)) {
      std::fprintf(stderr, "nvx: cannot write %s\n", o.htmlFile.c_str());
      return cli::kExitUsage;
    }
  }

  if (o.json) {
    PrintJson({{"command", "log"}, {"file", file}, {"lines", reading.lines.size()}, {"maskedNow", reading.maskedNow},
               {"logins", LoginsJson(kept)}});
  } else {
    // The line count is for the whole file, while logins and exchanges count what passed the
    // filters.
    std::printf("log: %s, %zu lines, %zu logins, %d exchanges", file.c_str(), reading.lines.size(), kept.size(),
                exchanges);
    if (reading.maskedNow > 0) std::printf(" (%d lines held a credential in the clear: shown masked)", reading.maskedNow);
    std::printf("\n");
    if (!o.htmlFile.empty()) std::printf("log: page written to %s\n", o.htmlFile.c_str());
    // Once a page has been written, the listing is left out of the terminal unless verbose asks
    // for it.
    if (o.htmlFile.empty() || o.verbose) {
      for (const Login *login : kept) {
        std::printf("\nlogin %d  %s  CID=%s  %s  (line %d)\n", login->number, login->kind.c_str(),
                    login->cid.empty() ? "-" : login->cid.c_str(), login->Result().c_str(), login->firstLine);
        for (const Exchange &e : login->exchanges) {
          if (e.hasRequest) PrintRecord(e.request, e.phase);
          if (e.hasAnswer) PrintRecord(e.answer, e.phase);
        }
        for (const LogLine &r : login->reports) std::printf("  report  (line %d)\n      %s\n", r.number, r.text.c_str());
      }
    }
  }
  // Puts the listing out before Follow starts its endless loop.
  std::fflush(stdout);
  // Continues at the size ReadLines returned, so lines written while the listing was printed are
  // not lost. A file named by the user is kept past midnight unless today was asked for.
  if (o.follow) Follow(file, size, o.today || o.logFile.empty(), base, o.json);
  return cli::kExitOk;
}

}  // namespace host
