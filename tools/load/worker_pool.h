// nvx-load's workers as the parent manages them: a folder for each (its own copy of the program, its
// NVXdll with the configuration and, for certificate logins, the plug-in folder), started together,
// their lines read (worker_protocol.h) until all have ended, stopped at --max-seconds, and on SIGINT or
// SIGTERM of the parent stopped at once, the work folder removed, the parent ending with 128 + signal.
#ifndef NVX_TOOLS_LOAD_WORKER_POOL_H
#define NVX_TOOLS_LOAD_WORKER_POOL_H

#include <string>
#include <vector>

#include "load_accounts.h"
#include "load_options.h"
#include "load_report.h"

namespace load {

struct PoolResult {
  int exitStatus = kExitAllAccepted;
  std::vector<Sample> samples;
  long long cpuUserUs = 0, cpuSystemUs = 0, cpuLogins = 0, rssEarlyKb = 0, rssEndKb = 0;
};

// Runs o.workers workers, worker i with accounts[i]; certPassword is the certificate password (cert).
PoolResult RunWorkers(const Options &o, const std::vector<Account> &accounts, const std::string &config,
                      const std::string &certPassword);

}  // namespace load

#endif  // NVX_TOOLS_LOAD_WORKER_POOL_H
