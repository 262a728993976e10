// The checker's report: one line per check (PASS, WARN, FAIL or SKIP, what was seen and, for a failure
// or a warning, what the contract says), a summary line, or the same as JSON. Checks that run in a
// child process send their results to the parent as lines of the form this unit writes and reads.
#ifndef NVX_TOOLS_PLUGIN_CHECK_REPORT_H
#define NVX_TOOLS_PLUGIN_CHECK_REPORT_H

#include <cstdio>
#include <string>
#include <vector>

namespace plugincheck {

enum class Status { kPass, kWarn, kFail, kSkip };
const char *StatusName(Status status);

struct Check {
  std::string id;        // "SignData.bounds", "login.mode2"
  Status status = Status::kPass;
  std::string seen;      // what the plug-in did
  std::string contract;  // what it must do (failures and warnings)
};

class Report {
 public:
  void Add(Check check);
  void Add(Status status, const std::string &id, const std::string &seen, const std::string &contract = "");
  int Count(Status status) const;
  bool AnyFailed() const { return Count(Status::kFail) > 0; }
  const std::vector<Check> &Checks() const { return checks_; }
  // The lines and the summary ("summary: 31 checks, 27 pass, 0 warn, 0 fail, 4 skip").
  void PrintText(std::FILE *out) const;
  void PrintJson(std::FILE *out, const std::string &plugin) const;

 private:
  std::vector<Check> checks_;
};

// Child side: a check is about to call the plug-in (so that a crash or a hang is put on it), and its result.
void EmitBegin(const std::string &id);
void Emit(Status status, const std::string &id, const std::string &seen, const std::string &contract = "");

// Parent side: the results of a child's output. A check begun but given no result is returned in
// *unfinished (empty when every begun check ended).
std::vector<Check> ParseChildOutput(const std::string &output, std::string *unfinished);

}  // namespace plugincheck

#endif  // NVX_TOOLS_PLUGIN_CHECK_REPORT_H
