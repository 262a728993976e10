// What every tool of the project does the same way: its version line, its table of exit codes (stated
// once, printed in its help), and reading the files its options name.
#ifndef NVX_TOOLS_COMMON_TOOL_CONVENTIONS_H
#define NVX_TOOLS_COMMON_TOOL_CONVENTIONS_H

#include <string>
#include <vector>

namespace tool {

// A usage error (an unknown option, a missing or bad value) exits with this code in every tool.
constexpr int kExitUsageError = 2;

struct ExitCodeRow {
  int code;
  const char *meaning;
};

// "Exit status:\n  0  success\n  2  usage error\n..." from a tool's table.
std::string FormatExitCodes(const std::vector<ExitCodeRow> &rows);

// "<tool> 1.1.2012.0718": what --version prints.
std::string VersionLine(const char *toolName);

// The file's bytes; false when it cannot be read.
bool ReadWholeFile(const std::string &path, std::string *text);

}  // namespace tool

#endif  // NVX_TOOLS_COMMON_TOOL_CONVENTIONS_H
