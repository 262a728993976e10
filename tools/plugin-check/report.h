// The checker's report: a header line (the checker, the engine, the platform, the plug-in file), one
// line per check (PASS, WARN, FAIL or SKIP, what was seen and, for a failure or a warning, what the
// contract says), a summary line, or the same as JSON. Text that came from the plug-in or a server is
// printed escaped. Checks that run in a child process send their results to the parent on the child's
// result channel as records of the form this unit writes and reads.
#ifndef NVX_TOOLS_PLUGIN_CHECK_REPORT_H
#define NVX_TOOLS_PLUGIN_CHECK_REPORT_H

#include <cstdio>
#include <string>
#include <vector>

namespace plugincheck {

enum class Status { kPass, kWarn, kFail, kSkip };
const char *StatusName(Status status);

struct Check {
  std::string id;  // "SignData.bounds", "login.mode2"
  Status status = Status::kPass;
  std::string seen;      // what the plug-in did
  std::string contract;  // what it must do (failures and warnings)
};

// What the header line says about the run and the plug-in file.
struct ReportHeader {
  std::string checker;   // "nvx-plugin-check 1.1.2012.0718"
  std::string engine;    // the engine's version
  std::string platform;  // "linux-x86_64", "win32-i386"
  std::string plugin;    // the module's path
  long long size = -1;   // its size in bytes (-1: unknown)
  std::string sha256;    // its SHA-256 in hex ("" : unknown)
};

class Report {
 public:
  void SetHeader(ReportHeader header) { header_ = std::move(header); }
  void Add(Check check);
  void Add(Status status, const std::string &id, const std::string &seen, const std::string &contract = "");
  int Count(Status status) const;
  bool AnyFailed() const { return Count(Status::kFail) > 0; }
  const std::vector<Check> &Checks() const { return checks_; }
  // The header, the lines and the summary ("summary: 31 checks, 27 pass, 0 warn, 0 fail, 4 skip").
  void PrintText(std::FILE *out) const;
  void PrintJson(std::FILE *out) const;

 private:
  ReportHeader header_;
  std::vector<Check> checks_;
};

// The header line of the text report.
std::string HeaderLine(const ReportHeader &header);

// Child side, on the result channel: a check is about to call the plug-in (so that a crash or a hang is
// put on it), its result, an entry point the module lacks, and the end of the child's checks.
void EmitBegin(const std::string &id);
void Emit(Status status, const std::string &id, const std::string &seen, const std::string &contract = "");
void EmitMissing(const std::string &entryPoint);
void EmitEnd();

// Parent side: what a child's result channel carried, judged against the checks it may report.
struct ChildReport {
  std::vector<Check> checks;
  std::vector<std::string> missing;   // entry points the module lacks (the load probe)
  std::string unfinished;             // a check begun but given no result ("" when none)
  bool ended = false;                 // the end record came
  std::vector<std::string> problems;  // records that are not the child's own: what was seen
};

// Reads the records of channel. A result is taken only for an id of expected, once; an "M" record only
// for a name of entryPoints, once; nothing after the end record. Anything else is a problem, described.
ChildReport ParseChildResults(const std::string &channel, const std::vector<std::string> &expected,
                              const std::vector<std::string> &entryPoints = {});

}  // namespace plugincheck

#endif  // NVX_TOOLS_PLUGIN_CHECK_REPORT_H
