// nvx-load's options (one row each: parsing and --help come from the rows), its exit statuses, its help.
#ifndef NVX_TOOLS_LOAD_OPTIONS_H
#define NVX_TOOLS_LOAD_OPTIONS_H

#include <string>
#include <vector>

#include "tool_conventions.h"

namespace load {

constexpr int kExitAllAccepted = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitSetup = 3;

// nvx-load's exit statuses: its help and its README state this table.
const std::vector<tool::ExitCodeRow> &ExitCodes();

struct Options {
  std::string server;   // as given: ADDRESS:PORT
  std::string address;  // its address, numeric (localhost resolved)
  int port = 0;
  std::string accounts, method, outbox, certFolder, certPasswordFile, plugin, config, libraries, svg, work;
  int workers = 4, policy = 0, relogin = 0, timeoutMs = 5000, maxSeconds = 600;
  long long count = 0, duration = 0;
  bool json = false, allowRemote = false, quiet = false, help = false, version = false;
};

constexpr int kMaxWorkers = 256;
constexpr long long kMaxCount = 10000000;
constexpr int kMaxSeconds = 3600;

// Reads the arguments (argv[0] left out): -1 when the run may go on, otherwise the exit status (help,
// version: 0; a usage error, its message on standard error: 2).
int ParseOptions(const std::vector<std::string> &args, Options *options);

}  // namespace load

#endif  // NVX_TOOLS_LOAD_OPTIONS_H
