/*
 * Collects check results and prints them as text or JSON, and carries results from a child process
 * to its parent as one-line records. On the child side, the Emit functions format a record and
 * hand it to WriteResult. On the parent side, ParseChildResults splits the received channel text
 * back into Check values and describes in words what it refuses. Writer and parser share one
 * layout, so a change to either must be made in both. A child begins a check before it reports a
 * PASS for it, and sends the end record last.
 */
#include "report.h"

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "terminal_text.h"

namespace plugincheck {

const char *StatusName(Status status) {
  switch (status) {
    case Status::kPass: return "PASS";
    case Status::kWarn: return "WARN";
    case Status::kFail: return "FAIL";
    case Status::kSkip: return "SKIP";
  }
  // Reached only by a value outside the enum, which is then shown as a failure and not as a pass.
  return "FAIL";
}

void Report::Add(Check check) { checks_.push_back(std::move(check)); }

void Report::Add(Status status, const std::string &id, const std::string &seen, const std::string &contract) {
  Add(Check{id, status, seen, contract});
}

int Report::Count(Status status) const {
  // Counted afresh on each call, so the totals cannot drift from checks_.
  int n = 0;
  for (const Check &c : checks_) n += c.status == status ? 1 : 0;
  return n;
}

std::string HeaderLine(const ReportHeader &h) {
  std::string line = h.checker + ", engine " + h.engine + ", " + h.platform + "; plug-in " + h.plugin;
  // A size of 0 is still printed; only a negative size, the unknown one, is left out.
  if (h.size >= 0) line += ", " + std::to_string(h.size) + " bytes";
  if (!h.sha256.empty()) line += ", SHA-256 " + h.sha256;
  return line;
}

void Report::PrintText(std::FILE *out) const {
  if (!header_.checker.empty()) std::fprintf(out, "%s\n", tool::EscapeForTerminal(HeaderLine(header_)).c_str());
  for (const Check &c : checks_) {
    // The id is padded to 28 columns after escaping; a longer one is printed whole and pushes the
    // text after it to the right.
    std::fprintf(out, "%s %-28s %s", StatusName(c.status), tool::EscapeForTerminal(c.id).c_str(),
                 tool::EscapeForTerminal(c.seen).c_str());
    // A contract given with a PASS or SKIP is not shown here, though the JSON form keeps it.
    if (!c.contract.empty() && (c.status == Status::kFail || c.status == Status::kWarn)) {
      std::fprintf(out, " -- contract: %s", tool::EscapeForTerminal(c.contract).c_str());
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "summary: %zu checks, %d pass, %d warn, %d fail, %d skip\n", checks_.size(),
               Count(Status::kPass), Count(Status::kWarn), Count(Status::kFail), Count(Status::kSkip));
}

void Report::PrintJson(std::FILE *out) const {
  // An explicit array, so that a report without checks gives [] and not null.
  nlohmann::json checks = nlohmann::json::array();
  for (const Check &c : checks_) {
    nlohmann::json item = {{"id", c.id}, {"status", StatusName(c.status)}, {"seen", c.seen}};
    if (!c.contract.empty()) item["contract"] = c.contract;
    checks.push_back(item);
  }
  // Unlike the header line, unknown values stay in: a size of -1 and an empty hash are written as
  // they are.
  nlohmann::json doc = {{"checker", header_.checker},
                        {"engine", header_.engine},
                        {"platform", header_.platform},
                        {"plugin", header_.plugin},
                        {"plugin_size", header_.size},
                        {"plugin_sha256", header_.sha256},
                        {"checks", checks},
                        {"summary",
                         {{"checks", checks_.size()},
                          {"pass", Count(Status::kPass)},
                          {"warn", Count(Status::kWarn)},
                          {"fail", Count(Status::kFail)},
                          {"skip", Count(Status::kSkip)}}}};
  // Texts are shown as they are safe to print (JSON escapes control characters); bytes that are no
  // UTF-8 are replaced.
  std::fprintf(out, "%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

namespace {

// A line break would end a record early and a tab would split its text in the wrong place, so each
// becomes one space.
std::string OneLine(const std::string &text) {
  std::string out = text;
  for (char &c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

// A record as seen, for a problem's description: its first bytes.
std::string Quoted(const std::string &record) {
  constexpr size_t kShown = 80;
  return "'" + (record.size() > kShown ? record.substr(0, kShown) + "..." : record) + "'";
}

bool Listed(const std::vector<std::string> &list, const std::string &id) {
  for (const std::string &s : list) {
    if (s == id) return true;
  }
  return false;
}

}  // namespace

void EmitBegin(const std::string &id) { WriteResult("B " + OneLine(id) + "\n"); }

// The id must hold no space, because the parser ends it at the first one. A kFail for "Envelope"
// with seen "no data" and contract "some data" becomes "R FAIL Envelope no data<TAB>some data".
void Emit(Status status, const std::string &id, const std::string &seen, const std::string &contract) {
  WriteResult(std::string("R ") + StatusName(status) + " " + OneLine(id) + " " + OneLine(seen) + "\t" +
              OneLine(contract) + "\n");
}

void EmitMissing(const std::string &entryPoint) { WriteResult("M " + OneLine(entryPoint) + "\n"); }

void EmitEnd() { WriteResult("E\n"); }

ChildReport ParseChildResults(const std::string &channel, const std::vector<std::string> &expected,
                              const std::vector<std::string> &entryPoints) {
  ChildReport report;
  std::vector<std::string> begun, reported, missing;
  size_t start = 0;
  while (start < channel.size()) {
    size_t end = channel.find('\n', start);
    // Text after the last line break still counts as a record.
    if (end == std::string::npos) end = channel.size();
    const std::string line = channel.substr(start, end - start);
    start = end + 1;
    if (report.ended) {
      report.problems.push_back("a record after the end of its checks: " + Quoted(line));
      continue;
    }
    if (line == "E") {
      report.ended = true;
      continue;
    }
    const std::string kind = line.substr(0, 2);
    if (kind == "B ") {
      const std::string id = line.substr(2);
      if (!Listed(expected, id)) {
        report.problems.push_back("a check begun that is not one of its own: " + Quoted(line));
      } else if (Listed(begun, id)) {
        report.problems.push_back("a check begun twice: " + Quoted(line));
      } else {
        begun.push_back(id);
        // Holds the id begun last; it stays set until a result for that same id is accepted.
        report.unfinished = id;
      }
      continue;
    }
    if (kind == "M ") {
      const std::string name = line.substr(2);
      if (!Listed(entryPoints, name) || Listed(report.missing, name)) {
        report.problems.push_back("a missing entry point that is none, or again: " + Quoted(line));
      } else {
        report.missing.push_back(name);
      }
      continue;
    }
    // R STATUS id seen<TAB>contract
    Check c;
    // Every status name has four letters, so the offsets are fixed: status at 2 to 5, a space at
    // 6, the id from 7. In "R WARN login.mode2 slow<TAB>fast", idEnd is 18, the id is the 11
    // characters from 7, seen is "slow" and contract is "fast".
    const std::string status = line.substr(2, 4);
    const bool known = status == "PASS" || status == "WARN" || status == "SKIP" || status == "FAIL";
    const size_t idEnd = line.find(' ', 7);
    if (kind != "R " || !known || line.size() < 8 || line[6] != ' ') {
      report.problems.push_back("a record that is none of the checker's: " + Quoted(line));
      continue;
    }
    c.status = status == "PASS"   ? Status::kPass
               : status == "WARN" ? Status::kWarn
               : status == "SKIP" ? Status::kSkip
                                  : Status::kFail;
    c.id = line.substr(7, idEnd == std::string::npos ? std::string::npos : idEnd - 7);
    if (idEnd != std::string::npos) {
      const std::string rest = line.substr(idEnd + 1);
      const size_t tab = rest.find('\t');
      // Without a tab, the count is npos and seen takes all the rest, leaving contract empty.
      c.seen = rest.substr(0, tab);
      if (tab != std::string::npos) c.contract = rest.substr(tab + 1);
    }
    if (!Listed(expected, c.id)) {
      report.problems.push_back("a result for a check that is not one of its own: " + Quoted(line));
    } else if (Listed(reported, c.id)) {
      // The first result stands; a later one cannot change its status.
      report.problems.push_back("a second result for " + c.id + ": " + Quoted(line));
    } else if (!Listed(begun, c.id) && c.status == Status::kPass) {
      // Only a PASS needs a begin record: a check may be skipped, or fail or warn, before it calls
      // the plug-in.
      report.problems.push_back("a PASS for a check that was never begun: " + Quoted(line));
    } else {
      reported.push_back(c.id);
      // Done only for an accepted result, so a refused record leaves the check marked as
      // unfinished.
      if (c.id == report.unfinished) report.unfinished.clear();
      report.checks.push_back(c);
    }
  }
  // An expected id with no record at all adds no problem; the caller can tell only by its absence
  // from checks.
  return report;
}

}  // namespace plugincheck
