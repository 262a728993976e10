/*
 * Collects check results in the order they were added and prints them as text or JSON. It also
 * holds both ends of the line format between a child and its parent: EmitBegin writes a "B" line
 * before a check starts, Emit an "R" line with its result, and ParseChildOutput turns the output
 * back into checks. A "B" line without its "R" line tells the parent which check was running when
 * the child ended. Writer and reader must be changed together.
 */
#include "report.h"

#include <nlohmann/json.hpp>

namespace plugincheck {

const char *StatusName(Status status) {
  switch (status) {
    case Status::kPass:
      return "PASS";
    case Status::kWarn:
      return "WARN";
    case Status::kFail:
      return "FAIL";
    case Status::kSkip:
      return "SKIP";
  }
  // Reached only by a value outside the enum, which then counts as a failure.
  return "FAIL";
}

void Report::Add(Check check) { checks_.push_back(std::move(check)); }

void Report::Add(Status status, const std::string &id, const std::string &seen, const std::string &contract) {
  Add(Check{id, status, seen, contract});
}

int Report::Count(Status status) const {
  int n = 0;
  for (const Check &c : checks_) n += c.status == status ? 1 : 0;
  return n;
}

void Report::PrintText(std::FILE *out) const {
  for (const Check &c : checks_) {
    std::fprintf(out, "%s %-28s %s", StatusName(c.status), c.id.c_str(), c.seen.c_str());
    // The contract text is shown only where something is to be corrected; PrintJson gives it for
    // any check that has one.
    if (!c.contract.empty() && (c.status == Status::kFail || c.status == Status::kWarn)) {
      std::fprintf(out, " -- contract: %s", c.contract.c_str());
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "summary: %zu checks, %d pass, %d warn, %d fail, %d skip\n", checks_.size(),
               Count(Status::kPass), Count(Status::kWarn), Count(Status::kFail), Count(Status::kSkip));
}

void Report::PrintJson(std::FILE *out, const std::string &plugin) const {
  nlohmann::json checks = nlohmann::json::array();
  for (const Check &c : checks_) {
    nlohmann::json item = {{"id", c.id}, {"status", StatusName(c.status)}, {"seen", c.seen}};
    if (!c.contract.empty()) item["contract"] = c.contract;
    checks.push_back(item);
  }
  nlohmann::json doc = {{"plugin", plugin},
                        {"checks", checks},
                        {"summary",
                         {{"checks", checks_.size()},
                          {"pass", Count(Status::kPass)},
                          {"warn", Count(Status::kWarn)},
                          {"fail", Count(Status::kFail)},
                          {"skip", Count(Status::kSkip)}}}};
  // Texts are shown as they are safe to print; bytes that are no UTF-8 are replaced.
  std::fprintf(out, "%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

namespace {

// Line ends would split a record and a tab would shift the border between seen and contract, so
// each becomes a space.
std::string OneLine(const std::string &text) {
  std::string out = text;
  for (char &c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

}  // namespace

// Each line starts on a line of its own, whatever a plug-in may have printed before it.
void EmitBegin(const std::string &id) {
  std::printf("\nB %s\n", OneLine(id).c_str());
  // Flushed at once: text still in the buffer would be lost if the plug-in crashes in the check
  // that follows.
  std::fflush(stdout);
}

void Emit(Status status, const std::string &id, const std::string &seen, const std::string &contract) {
  std::printf("\nR %s %s %s\t%s\n", StatusName(status), OneLine(id).c_str(), OneLine(seen).c_str(),
              OneLine(contract).c_str());
  std::fflush(stdout);
}

std::vector<Check> ParseChildOutput(const std::string &output, std::string *unfinished) {
  std::vector<Check> checks;
  unfinished->clear();
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("B ", 0) == 0) {
      *unfinished = line.substr(2);
      continue;
    }
    // The shortest result is "R PASS x", 8 characters; other lines, such as the plug-in's own
    // output, are passed over.
    if (line.rfind("R ", 0) != 0 || line.size() < 8) continue;
    Check c;
    // Relies on status names of four letters: they fill positions 2 to 5, and the id starts at 7.
    // An unknown status counts as a failure.
    const std::string status = line.substr(2, 4);
    c.status = status == "PASS"   ? Status::kPass
               : status == "WARN" ? Status::kWarn
               : status == "SKIP" ? Status::kSkip
                                  : Status::kFail;
    // The id ends at the first space, so an id passed to Emit must not contain one; it would be
    // cut here and no longer match its "B" line.
    const size_t idEnd = line.find(' ', 7);
    c.id = line.substr(7, idEnd == std::string::npos ? std::string::npos : idEnd - 7);
    if (idEnd != std::string::npos) {
      const std::string rest = line.substr(idEnd + 1);
      const size_t tab = rest.find('\t');
      c.seen = rest.substr(0, tab);
      if (tab != std::string::npos) c.contract = rest.substr(tab + 1);
    }
    // Only the result with the same id closes the open check; results with other ids in between
    // leave it open.
    if (c.id == *unfinished) unfinished->clear();
    checks.push_back(c);
  }
  return checks;
}

}  // namespace plugincheck
