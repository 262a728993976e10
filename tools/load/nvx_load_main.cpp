// nvx-load: puts load on a login server with the real engine. N worker processes (the engine is one per
// process), each in a folder of its own, log in with their own accounts for a count or a duration; the
// parent shows a live progress line and prints a table of logins/s and latency percentiles per method
// and phase, and the errors by result and reason. See README.md. The jobs: load_options (options, help,
// exit statuses), load_address (the loopback target), load_accounts (the accounts file), load_worker
// (a worker), worker_protocol (what parent and workers say), worker_pool (the workers), load_report (the
// summary, table, JSON and SVG).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_platform.h"
#include "load_accounts.h"
#include "load_options.h"
#include "load_report.h"
#include "load_worker.h"
#include "terminal_text.h"
#include "tool_conventions.h"
#include "worker_pool.h"

namespace {

namespace fs = std::filesystem;

// Under [SupplierPolicy] the key is the number given with --policy and the value is supplier,
// policy. Key 2 is "1,3": supplier nvxsim with policy 3, SMS. ParseOptions picks its default per
// method from these keys, so renumbering them means changing it too.
const char kDefaultConfig[] =
    "; nvx-load's configuration: a typed-code, an SMS and a certificate policy.\r\n"
    "[SafePolicy]\r\n1=code\r\n2=certificate\r\n3=SMS\r\n"
    "[SafeSupplier]\r\n1=nvxsim,nvxsim,1\r\n2=refca,refca,1\r\n"
    "[SupplierPolicy]\r\n1=1,1\r\n2=1,3\r\n3=2,2\r\n";

int Fail(int status, const std::string &why) {
  std::fprintf(stderr, "nvx-load: %s\n", tool::EscapeForTerminal(why).c_str());
  return status;
}

int ParentMain(int argc, char **argv) {
  load::Options o;
  const int status = load::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &o);
  if (status >= 0) return status;

  std::vector<load::Account> accounts;
  std::string why;
  if (!load::ReadAccounts(o.accounts, &accounts, &why)) return Fail(tool::kExitUsageError, why);
  const std::vector<load::Account> fit = load::AccountsFor(accounts, o.method);
  if (static_cast<int>(fit.size()) < o.workers) {
    return Fail(tool::kExitUsageError, o.accounts + " has " + std::to_string(fit.size()) + " accounts fit for " +
                                           o.method + " logins; " + std::to_string(o.workers) +
                                           " workers need one each");
  }
  std::string certPassword;
  if (o.method == "cert") {
    if (!tool::ReadWholeFile(o.certPasswordFile, &certPassword))
      return Fail(tool::kExitUsageError, "cannot read " + o.certPasswordFile);
    certPassword = certPassword.substr(0, certPassword.find_first_of("\r\n"));
  }
  const std::string selfFolder = host::ExecutableFolder();
  if (o.libraries.empty()) o.libraries = selfFolder;
  if (o.plugin.empty()) o.plugin = selfFolder + "/../peers/bin/NVX_refca.so";
  if (o.method == "cert" && !fs::exists(o.plugin))
    return Fail(tool::kExitUsageError, "no plug-in at " + o.plugin + " (give --plugin FILE)");
  std::string config = kDefaultConfig;
  if (!o.config.empty() && !tool::ReadWholeFile(o.config, &config))
    return Fail(tool::kExitUsageError, "cannot read " + o.config);

  load::PoolResult pool = load::RunWorkers(o, fit, config, certPassword);
  int exitStatus = pool.exitStatus;
  long long errors = 0;
  double lastEnd = 0;
  for (const load::Sample &s : pool.samples) {
    lastEnd = std::max(lastEnd, s.startSeconds + s.latencyMs / 1000);
    if (s.result != 1) ++errors;
  }
  load::Summary summary =
      load::Summarise(pool.samples, o.address + ":" + std::to_string(o.port), o.method, o.workers, lastEnd);
  if (pool.cpuLogins > 0) {
    summary.cpuUserMsPerLogin = static_cast<double>(pool.cpuUserUs) / 1000.0 / static_cast<double>(pool.cpuLogins);
    summary.cpuSystemMsPerLogin =
        static_cast<double>(pool.cpuSystemUs) / 1000.0 / static_cast<double>(pool.cpuLogins);
    summary.cpuMsPerLogin = summary.cpuUserMsPerLogin + summary.cpuSystemMsPerLogin;
  }
  summary.rssEarlyKb = pool.rssEarlyKb;
  summary.rssEndKb = pool.rssEndKb;
  std::fputs((o.json ? load::Json(summary) : load::Table(summary)).c_str(), stdout);
  if (!o.svg.empty()) {
    std::ofstream svg(o.svg, std::ios::binary);
    svg << load::Svg(summary, pool.samples);
    if (!svg) exitStatus = Fail(load::kExitSetup, "cannot write " + o.svg);
  }
  if (exitStatus == load::kExitAllAccepted && (errors > 0 || pool.samples.empty()))
    exitStatus = load::kExitSomeFailed;
  return exitStatus;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--worker") == 0) return load::WorkerMain();
  // A worker gone is a closed pipe, read as its end, not a signal that ends the parent.
  signal(SIGPIPE, SIG_IGN);
  return ParentMain(argc, argv);
}
