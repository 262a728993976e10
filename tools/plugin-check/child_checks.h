// The parent side of the checks that run in a child process: runs the child (child_process.h) and turns
// what it did into report lines. Its results are taken from its result channel, for its own checks only;
// a crash, a hang or an exit is put on the check it happened in; a flood of output, processes left
// running, and records on the channel that are not its own are FAIL lines naming what was seen; what the
// plug-in printed on standard output or error is shown, bounded, as a warning.
#ifndef NVX_TOOLS_PLUGIN_CHECK_CHILD_CHECKS_H
#define NVX_TOOLS_PLUGIN_CHECK_CHILD_CHECKS_H

#include <string>
#include <vector>

#include "child_process.h"
#include "report.h"

namespace plugincheck {

struct ChildChecks {
  std::string program;
  std::vector<std::string> args;
  std::string input;  // handed on its standard input (the password), then closed
  int timeoutMs = 10000;
  std::string group;                     // "session", "load", "login-1": names its group's own lines
  std::string fallbackId;                // the check a failure outside any check is put on
  std::vector<std::string> expected;     // the ids it may report
  std::vector<std::string> entryPoints;  // the names it may report missing (the load probe)
  std::string crashContract;             // what a crash, a hang or an exit breaks
};

struct ChildOutcome {
  std::vector<Check> checks;         // its results, then the lines about the child itself
  std::vector<std::string> missing;  // entry points it found missing
  std::string brokenId;              // the check during which it crashed, hung or ended ("" : none)
  bool completed = false;            // it ended normally with its end record and nothing was wrong
};

ChildOutcome RunChildChecks(const ChildChecks &run);

// What a child shows of the plug-in's output in a report line: its size and first bytes.
std::string DescribeOutput(const std::string &output);

}  // namespace plugincheck

#endif  // NVX_TOOLS_PLUGIN_CHECK_CHILD_CHECKS_H
