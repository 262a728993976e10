// nvx-plugin-check: the conformance checker a supplier runs against its plug-in. It loads the plug-in
// as the engine does, drives every entry point at its buffer boundaries in child processes, and runs
// whole certificate logins through the built engine against nvx-sim; one line per check.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "call_checks.h"
#include "child_checks.h"
#include "child_process.h"
#include "file_digest.h"
#include "host_platform.h"
#include "loading_checks.h"
#include "login_checks.h"
#include "options.h"
#include "platform.h"
#include "plugin_probe.h"
#include "qvNorvessa.h"
#include "record_fields.h"
#include "report.h"
#include "supplier_manager.h"
#include "terminal_text.h"
#include "tool_conventions.h"

namespace fs = std::filesystem;
using namespace plugincheck;

namespace {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitSetup = 3;

// The checker's exit statuses: its help and its README state this table.
const std::vector<tool::ExitCodeRow> kExitCodes = {
    {kExitPassed, "nothing failed (PASS, WARN and SKIP only)"},
    {kExitFailed, "a check failed"},
    {tool::kExitUsageError, "usage error"},
    {kExitSetup, "the checks could not run (no such plug-in, no work folder)"},
    {130, "interrupted by SIGINT (143: SIGTERM): its children ended, its work folder removed"},
};

struct Options {
  std::string plugin;
  std::string passwordFile;
  std::string pki;
  std::string client;
  std::string sim;
  std::string server;
  std::string writeAccounts;
  std::string modes = "012";
  std::string address = "127.0.0.1";
  std::string config;
  std::vector<int> methods = {2};
  int timeoutSeconds = 10;
  bool json = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  // The child side (not in the help): what a child of the checker runs.
  std::string childGroup;
  bool childLoad = false;
  std::string childLogin;
  std::string module;
  std::string folder;
  std::vector<std::string> preload;
  int port = 0;
  bool passwordStdin = false;
  std::string results;
};

using Row = tool::OptionRow<Options>;

bool TakeServer(Options *o, const tool::OptionValue &v, std::string *error) {
  const size_t colon = v.text.rfind(':');
  long long port = 0;
  if (colon == std::string::npos || colon == 0 || !tool::ReadNumber(v.text.substr(colon + 1), 1, 65535, &port)) {
    *error = "--server takes HOST:PORT, not '" + v.text + "'";
    return false;
  }
  o->server = v.text;
  return true;
}

bool TakeModes(Options *o, const tool::OptionValue &v, std::string *error) {
  if (v.text.empty() || v.text.find_first_not_of("012") != std::string::npos) {
    *error = "--modes takes digits of 0, 1 and 2, not '" + v.text + "'";
    return false;
  }
  o->modes = v.text;
  return true;
}

bool TakeMethods(Options *o, const tool::OptionValue &v, std::string *error) {
  o->methods.clear();
  for (const std::string &item : tool::SplitRecord(v.text, ',')) {
    long long method = 0;
    if (!tool::ReadNumber(item, 1, 31, &method)) {
      *error = "--methods takes numbers 1 to 31, not '" + v.text + "'";
      return false;
    }
    o->methods.push_back(static_cast<int>(method));
  }
  return !o->methods.empty();
}

// The options a user gives, in the order of the help.
const std::vector<Row> &UserOptions() {
  using tool::ValueKind;
  static const std::vector<Row> rows = {
      {"--password-file", ValueKind::kText, "FILE",
       "the certificate password, first line of FILE (never on the command line); without it the checker asks on "
       "the terminal, and with no terminal the checks that need a session are skipped",
       tool::Store(&Options::passwordFile)},
      {"--pki", ValueKind::kText, "DIR",
       "the simulator's PKI folder as nvx-pki makes it (ca.crt, server.crt, server.key, clients/<name>.crt, "
       "clients/<name>.proof.key): runs whole logins",
       tool::Store(&Options::pki)},
      {"--client", ValueKind::kText, "NAME", "the plug-in's client in DIR/clients (default: the only one there)",
       tool::Store(&Options::client)},
      {"--sim", ValueKind::kText, "FILE", "the nvx-sim program (default: beside this program, or ../peers/bin)",
       tool::Store(&Options::sim)},
      {"--server", ValueKind::kText, "HOST:PORT",
       "an nvx-sim already running on DIR with the accounts of --write-accounts, instead of starting one (the "
       "Win32 build, which cannot start it)",
       TakeServer},
      {"--write-accounts", ValueKind::kText, "FILE",
       "writes the simulator's accounts file for --pki DIR and exits", tool::Store(&Options::writeAccounts)},
      {"--modes", ValueKind::kText, "LIST", "the security modes to log in with, of 0, 1 and 2 (default 012)",
       TakeModes},
      {"--config", ValueKind::kText, "FILE",
       "the hosts' Norvessa.ini: the login methods of its policies for the plug-in's appId are those "
       "GetSupplierInfo must report (default: the certificate method 2)",
       tool::Store(&Options::config)},
      {"--timeout", ValueKind::kNumber, "SECONDS",
       "time limit of each group of calls in its child process (default 10; a login sequence gets six times as "
       "much)",
       tool::Store(&Options::timeoutSeconds), 1, 3600},
      {"--json", ValueKind::kFlag, "", "the report as JSON on standard output", tool::Store(&Options::json)},
      {"--quiet", ValueKind::kFlag, "", "no progress lines on standard error", tool::Store(&Options::quiet)},
      {"--help", ValueKind::kFlag, "", "this text", tool::Store(&Options::help)},
      {"--version", ValueKind::kFlag, "", "the version", tool::Store(&Options::version)},
  };
  return rows;
}

// The options of the checker's children, which the checker gives them.
const std::vector<Row> &ChildOptions() {
  using tool::ValueKind;
  static const std::vector<Row> rows = {
      {"--child-group", ValueKind::kText, "NAME", "", tool::Store(&Options::childGroup)},
      {"--child-load", ValueKind::kFlag, "", "", tool::Store(&Options::childLoad)},
      {"--child-login", ValueKind::kText, "STEPS", "", tool::Store(&Options::childLogin)},
      {"--module", ValueKind::kText, "FILE", "", tool::Store(&Options::module)},
      {"--folder", ValueKind::kText, "DIR", "", tool::Store(&Options::folder)},
      {"--preload", ValueKind::kText, "FILE", "", tool::Append(&Options::preload)},
      {"--address", ValueKind::kText, "ADDRESS", "", tool::Store(&Options::address)},
      {"--port", ValueKind::kNumber, "PORT", "", tool::Store(&Options::port), 1, 65535},
      {"--methods", ValueKind::kText, "LIST", "", TakeMethods},
      {"--password-stdin", ValueKind::kFlag, "", "", tool::Store(&Options::passwordStdin)},
      {kResultChannelOption, ValueKind::kText, "CHANNEL", "", tool::Store(&Options::results)},
  };
  return rows;
}

std::string Usage() {
  return "usage: nvx-plugin-check [options] PLUGIN\n"
         "Checks a supplier plug-in against the engine's contract. PLUGIN is the module (NVX_<appId>.so or .dll)\n"
         "or its folder <appId>/, which also holds the plug-in's certificate files. The checker judges a\n"
         "plug-in's conformance; it does not make hostile code safe to run.\n\n" +
         tool::FormatOptionHelp(UserOptions()) + "\n" + tool::FormatExitCodes(kExitCodes) +
         "\nSee share/doc/qvNorvessa/nvx-plugin-check.md.\n";
}

int UsageError(const std::string &what) {
  std::fprintf(stderr, "nvx-plugin-check: %s\n(nvx-plugin-check --help for the options)\n", what.c_str());
  return tool::kExitUsageError;
}

// -1 when parsed; otherwise the exit status.
int Parse(int argc, char **argv, Options *o) {
  std::vector<Row> rows = UserOptions();
  rows.insert(rows.end(), ChildOptions().begin(), ChildOptions().end());
  std::vector<std::string> operands;
  std::string error;
  if (!tool::ParseOptions(rows, std::vector<std::string>(argv + 1, argv + argc), o, &operands, &error)) {
    return UsageError(error);
  }
  if (o->help) {
    std::fputs(Usage().c_str(), stdout);
    return kExitPassed;
  }
  if (o->version) {
    std::printf("%s\n", tool::VersionLine("nvx-plugin-check").c_str());
    return kExitPassed;
  }
  if (operands.size() > 1) return UsageError("one PLUGIN only ('" + operands[1] + "' is a second one)");
  if (!operands.empty()) o->plugin = operands.front();
  if (!o->writeAccounts.empty()) {
    if (o->pki.empty()) return UsageError("--write-accounts needs --pki DIR");
    return -1;
  }
  if (o->plugin.empty() && o->childGroup.empty() && !o->childLoad && o->childLogin.empty())
    return UsageError("no PLUGIN given");
  return -1;
}

// The first line of text, without its line end.
std::string FirstLine(const std::string &text) { return text.substr(0, text.find_first_of("\r\n")); }

bool ReadPassword(const std::string &file, std::string *password) {
  std::string text;
  if (!tool::ReadWholeFile(file, &text)) return false;
  *password = FirstLine(text);
  return true;
}

// The child side reads the password the parent hands it on standard input.
std::string ReadPasswordFromStdin() {
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, n);
  return FirstLine(text);
}

std::string SelfPath() {
  char path[nvx::platform::kExecutablePathSize] = {};
  nvx::platform::ExecutablePath(path);
  return path;
}

class Checker {
 public:
  Checker(const Options &o, const PluginPaths &paths, const std::string &password, const fs::path &work)
      : o_(o), paths_(paths), password_(password), work_(work), self_(SelfPath()) {}

  void Run() {
    CheckFiles(paths_, &report_, &findings_);
    if (!o_.config.empty()) ReadConfiguration();
    Progress("loading " + paths_.module);
    if (!RunLoad()) {
      SkipRest("the module does not load");
      return;
    }
    RunGroups();
    if (report_.AnyFailed()) {
      report_.Add(Status::kSkip, "login", "whole logins not run: fix the failures above first");
      return;
    }
    LoginSetup setup{o_.pki,
                     o_.client,
                     o_.sim,
                     o_.server,
                     o_.modes,
                     paths_,
                     password_,
                     findings_.preload,
                     o_.timeoutSeconds,
                     work_.string(),
                     self_,
                     Refusal("SignData.bounds"),
                     Refusal("UpTransCertificate"),
                     Refusal("Envelope")};
    RunLoginChecks(setup, &report_, [this](const std::string &step) { Progress(step); });
  }

  const Report &Result() const { return report_; }

 private:
  // Why a check was skipped (the plug-in refuses what it checks), or "" when it was not.
  std::string Refusal(const std::string &id) const {
    for (const Check &c : report_.Checks()) {
      // Depends on the wording of the skipped check: its text must contain "refuses". A check
      // skipped for another reason, such as a missing password, does not count as a refusal.
      if (c.id == id && c.status == Status::kSkip && c.seen.find("refuses") != std::string::npos) return c.seen;
    }
    return std::string();
  }

 private:
  void Progress(const std::string &step) {
    // Goes to standard error because the report, possibly JSON, is written to standard output.
    if (!o_.quiet) std::fprintf(stderr, "nvx-plugin-check: %s\n", step.c_str());
  }

  void SkipRest(const std::string &why) {
    // Adds a line for each group that will not run, so the report shows what was left out and why.
    for (const CallGroup &g : CallGroups()) report_.Add(Status::kSkip, g.summary, why);
    report_.Add(Status::kSkip, "login", why);
  }

  // A fresh copy of the plug-in's folder for one child, so that no child sees what another changed.
  std::string Scratch(const std::string &name) {
    // The last folder keeps the name appId, so the copy has the same layout as the original. The
    // name above it must be unique among the groups and differ from "load" and "config": files
    // left by an earlier child would otherwise remain in the copy.
    const fs::path folder = work_ / name / paths_.appId;
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    fs::copy(paths_.folder, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return (folder / fs::path(paths_.module).filename()).string();
  }

  std::vector<std::string> ChildArgs(const std::string &module) {
    // The folder is derived from the scratch copy of the module, so the child works on that copy
    // and not on the supplier's own folder.
    std::vector<std::string> args = {"--module", module, "--folder", fs::path(module).parent_path().string()};
    for (const std::string &p : findings_.preload) args.insert(args.end(), {"--preload", p});
    return args;
  }

  // Runs a child of the checker: its results, and the lines about the child itself. An entry point
  // that crashed or hung is asked nothing more.
  ChildOutcome Child(std::vector<std::string> args, const std::string &group, const std::string &what,
                     std::vector<std::string> expected, std::vector<std::string> entryPoints = {}) {
    ChildChecks run;
    run.program = self_;
    run.args = std::move(args);
    if (!password_.empty()) {
      run.args.push_back("--password-stdin");
      run.input = password_ + "\n";
    }
    run.timeoutMs = o_.timeoutSeconds * 1000;
    run.group = group;
    run.fallbackId = what;
    run.expected = std::move(expected);
    run.entryPoints = std::move(entryPoints);
    run.crashContract = "no entry point crashes, hangs or ends the host process, whatever its arguments";
    ChildOutcome outcome = RunChildChecks(run);
    if (!outcome.brokenId.empty()) broken_.insert(EntryOf(outcome.brokenId));
    return outcome;
  }

  bool RunLoad() {
    std::vector<std::string> args = {"--child-load"};
    const std::vector<std::string> more = ChildArgs(Scratch("load"));
    args.insert(args.end(), more.begin(), more.end());
    const std::vector<std::string> names(std::begin(probe::kEntryPoints), std::end(probe::kEntryPoints));
    const ChildOutcome outcome =
        Child(args, "load", "load.engine", {"load.engine", "load.password-change"}, names);
    bool loaded = false;
    for (const Check &c : outcome.checks) {
      if (c.id == "load.engine" && c.status == Status::kPass) loaded = true;
      if (c.id == "load.engine" && !outcome.brokenId.empty() && c.status == Status::kFail) {
        report_.Add(
            Check{c.id, c.status, c.seen,
                  "the module loads (its initialisers and GetSupplierInfo return) with the engine's own call"});
        continue;
      }
      report_.Add(c);
    }
    if (!loaded || !outcome.completed) return false;
    report_.Add(EntryPointCheck(outcome.missing, findings_));
    missing_ = std::set<std::string>(outcome.missing.begin(), outcome.missing.end());
    return true;
  }

  // The login methods that the configuration's policies give this plug-in's appId.
  void ReadConfiguration() {
    std::error_code ec;
    fs::path base = fs::path(o_.config);
    if (!fs::is_directory(base, ec)) {
      // The engine reads <base>/Norvessa.ini: a file of another name is read as a copy of that name.
      const fs::path copy = work_ / "config";
      fs::create_directories(copy, ec);
      fs::copy_file(base, copy / "Norvessa.ini", fs::copy_options::overwrite_existing, ec);
      if (ec) {
        report_.Add(Status::kFail, "config", o_.config + " cannot be read",
                    "--config names the hosts' Norvessa.ini");
        return;
      }
      base = copy;
    }
    nvx::SupplierManager manager;
    manager.LoadConfiguration(base.string().c_str());
    std::set<int> methods;
    for (const nvx::SupplierPolicyEntry &policy : manager.supplierPolicies()) {
      char appId[nvx::kAppIdSize] = {};
      if (manager.FindAppId(policy.supplierId, appId, sizeof appId) != -1 && paths_.appId == appId)
        methods.insert(policy.loginMethod);
    }
    if (methods.empty()) {
      report_.Add(
          Status::kWarn, "config", "no policy of " + o_.config + " uses appId " + paths_.appId,
          "a plug-in is loaded only for a supplier ([SafeSupplier]) that a policy ([SupplierPolicy]) names");
      return;
    }
    methods_.assign(methods.begin(), methods.end());
    std::string list;
    for (int m : methods_) list += (list.empty() ? "" : ", ") + std::to_string(m);
    report_.Add(Status::kPass, "config",
                "the policies of " + o_.config + " give appId " + paths_.appId + " login method(s) " + list);
  }

  // Builds the form that Parse expects after --methods, without spaces: 2 and 3 become "2,3".
  std::string MethodList() const {
    std::string list;
    for (int m : methods_) list += (list.empty() ? "" : ",") + std::to_string(m);
    return list;
  }

  // The entry point a check is about ("SignData.bounds" -> "SignData").
  static std::string EntryOf(const std::string &id) { return id.substr(0, id.find('.')); }

  void RunGroups() {
    const std::vector<CallGroup> &groups = CallGroups();
    bool sessionOpens = false;
    int n = 0;
    for (const CallGroup &g : groups) {
      ++n;
      std::string skip;
      for (const char *e : g.entryPoints) {
        if (skip.empty() && missing_.count(e) > 0) skip = std::string("needs ") + e + ", which is not exported";
        if (skip.empty() && broken_.count(e) > 0)
          skip = std::string("needs ") + e + ", which crashed or hung above";
      }
      if (skip.empty() && g.needsSession && password_.empty())
        skip = "no certificate password given (--password-file)";
      if (skip.empty() && g.needsSession && !sessionOpens)
        skip = "needs a session: InitializeSession did not open one";
      if (!skip.empty()) {
        report_.Add(Status::kSkip, g.summary, skip);
        continue;
      }
      Progress("[" + std::to_string(n) + "/" + std::to_string(groups.size()) + "] " + g.summary);
      std::vector<std::string> args = {"--child-group", g.name, "--methods", MethodList()};
      const std::vector<std::string> more = ChildArgs(Scratch(g.name));
      args.insert(args.end(), more.begin(), more.end());
      for (const Check &c : Child(args, g.name, g.summary, GroupIds(g)).checks) {
        const bool setup =
            c.id.size() > 6 && (c.id.compare(c.id.size() - 6, 6, ".setup") == 0 || c.id.rfind("setup.", 0) == 0);
        // Setting up a group is reported only when it fails, or when its group cannot run.
        if (setup && (c.status == Status::kPass || c.status == Status::kWarn)) continue;
        if (setup && c.status == Status::kSkip && c.id.rfind("setup.", 0) == 0)
          continue;  // said by the check it serves
        if (c.id == "InitializeSession.open" && c.status == Status::kPass) sessionOpens = true;
        report_.Add(c);
      }
    }
  }

  // A reference, so the Options must outlive the Checker and be final before it is built; main
  // sets passwordFile first for that reason.
  const Options &o_;
  PluginPaths paths_;
  std::string password_;
  fs::path work_;
  std::string self_;
  Report report_;
  LoadingFindings findings_;
  std::set<std::string> missing_;
  std::vector<int> methods_ = {2};
  std::set<std::string> broken_;  // entry points that crashed or hung: nothing more is asked of them
};

// Makes a new folder with a random name under the system's temporary folder, open to its owner
// only. Returns an empty path after 16 failed attempts, which main reports as a setup error.
fs::path MakeWorkFolder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::error_code ec;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "nvx-plugin-check-%016llx", static_cast<unsigned long long>(random()));
    const fs::path folder = fs::temp_directory_path(ec) / name;
    // create_directory gives false for a folder that already exists, so a name in use leads to
    // another attempt and never to sharing that folder.
    if (fs::create_directory(folder, ec)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
      return folder;
    }
  }
  return fs::path();
}

// The header line's facts: the checker, the engine whose rules it applies, the platform, the plug-in file.
ReportHeader MakeHeader(const std::string &module) {
  ReportHeader header;
  header.checker = tool::VersionLine("nvx-plugin-check");
  header.engine = NVX_VERSION_TEXT;
  header.platform = kPlatformName;
  header.plugin = module;
  std::string bytes;
  if (tool::ReadWholeFile(module, &bytes)) {
    header.size = static_cast<long long>(bytes.size());
    header.sha256 = Sha256Hex(bytes);
  }
  return header;
}

int ChildMain(const Options &o) {
  if (!OpenResultChannel(o.results)) {
    std::fprintf(stderr, "nvx-plugin-check: the child options are for the checker's own children\n");
    return tool::kExitUsageError;
  }
  const std::string password = o.passwordStdin ? ReadPasswordFromStdin() : std::string();
  if (o.childLoad) return RunLoadProbe(o.module, o.preload);
  if (!o.childGroup.empty())
    return RunCallGroup(CallJob{o.childGroup, o.module, o.folder, password, o.preload, o.methods});
  return RunLoginSequence(o.childLogin, o.address, o.port, password, o.preload);
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;
  if (o.childLoad || !o.childGroup.empty() || !o.childLogin.empty()) return ChildMain(o);
  std::string password;
  if (!o.passwordFile.empty() && !ReadPassword(o.passwordFile, &password)) {
    return UsageError("--password-file " + o.passwordFile + ": cannot be read");
  }
  if (!o.writeAccounts.empty()) {
    std::string why;
    if (!WriteAccounts(o.writeAccounts, o.pki, o.client, &why)) {
      std::fprintf(stderr, "nvx-plugin-check: %s\n", why.c_str());
      return kExitSetup;
    }
    return kExitPassed;
  }

  PluginPaths paths;
  std::string why;
  if (!ResolvePlugin(o.plugin, &paths, &why)) {
    std::fprintf(stderr, "nvx-plugin-check: %s\n", tool::EscapeForTerminal(why).c_str());
    return kExitSetup;
  }
  // Asked on the terminal when no file gives it; it reaches the children on their standard input only.
  if (o.passwordFile.empty() && host::StdinIsTerminal()) {
    std::fprintf(stderr, "certificate password (empty: skip the checks that need a session): ");
    std::string typed;
    const bool read = host::ReadHiddenLine(&typed);
    std::fprintf(stderr, "\n");
    if (read) password = typed;
  }
  const fs::path work = MakeWorkFolder();
  if (work.empty()) {
    std::fprintf(stderr, "nvx-plugin-check: cannot make a work folder in %s\n",
                 fs::temp_directory_path().string().c_str());
    return kExitSetup;
  }
  // Interrupted, the checker still ends its children and removes its work folder (copies of the
  // plug-in's folder, its keys among them).
  CleanUpOnInterrupt([work] {
    std::error_code ec;
    fs::remove_all(work, ec);
  });
  Checker checker(o, paths, password, work);
  checker.Run();
  ExitIfInterrupted();
  std::error_code ec;
  fs::remove_all(work, ec);
  Report report = checker.Result();
  report.SetHeader(MakeHeader(paths.module));
  if (o.json) {
    report.PrintJson(stdout);
  } else {
    report.PrintText(stdout);
  }
  return report.AnyFailed() ? kExitFailed : kExitPassed;
}
