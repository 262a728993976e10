#include "tool_conventions.h"

#include <fstream>
#include <sstream>

#include "qvNorvessa.h"

namespace tool {

std::string FormatExitCodes(const std::vector<ExitCodeRow> &rows) {
  std::string text = "Exit status:\n";
  for (const ExitCodeRow &row : rows) text += "  " + std::to_string(row.code) + "  " + row.meaning + "\n";
  return text;
}

std::string VersionLine(const char *toolName) { return std::string(toolName) + " " + NVX_VERSION_TEXT; }

bool ReadWholeFile(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return false;
  *text = bytes.str();
  return true;
}

}  // namespace tool
