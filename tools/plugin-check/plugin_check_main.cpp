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
#include "child_process.h"
#include "loading_checks.h"
#include "login_checks.h"
#include "platform.h"
#include "report.h"
#include "supplier_manager.h"
#include "tools/nvx/host_platform.h"

namespace fs = std::filesystem;
using namespace plugincheck;

namespace {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSetup = 3;

const char kUsage[] =
    "usage: nvx-plugin-check [options] PLUGIN\n"
    "Checks a supplier plug-in against the engine's contract. PLUGIN is the module (NVX_<appId>.so or .dll)\n"
    "or its folder <appId>/, which also holds the plug-in's certificate files.\n"
    "\n"
    "  --password-file FILE  the certificate password (first line of FILE); without it, and without a\n"
    "                        terminal to ask on, the checks that need a session are skipped\n"
    "  --pki DIR             the simulator's PKI folder as nvx-pki makes it (ca.crt, server.crt, server.key,\n"
    "                        clients/<name>.crt, clients/<name>.proof.key): runs whole logins\n"
    "  --client NAME         the client of the plug-in's certificate in DIR/clients (default: the only one)\n"
    "  --sim FILE            the nvx-sim program (default: beside this program, or ../peers/bin)\n"
    "  --server HOST:PORT    an nvx-sim already running on DIR with the accounts of --write-accounts,\n"
    "                        instead of starting one (the Win32 build, which cannot start it)\n"
    "  --write-accounts FILE writes the simulator's accounts file for --pki DIR and exits\n"
    "  --modes LIST          the security modes to log in with, of 0, 1 and 2 (default 012)\n"
    "  --config FILE         the hosts' Norvessa.ini: the login methods of its policies for the plug-in's\n"
    "                        appId are those GetSupplierInfo must report (default: the certificate method 2)\n"
    "  --timeout SECONDS     time limit of each group of calls in its child process (default 10)\n"
    "  --json                the report as JSON on standard output\n"
    "  --quiet               no progress lines on standard error\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit status: 0 nothing failed, 1 a check failed, 2 usage error, 3 the checks could not run.\n";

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
  // Hidden: the child side.
  std::string childGroup;
  bool childLoad = false;
  std::string childLogin;
  std::string module;
  std::string folder;
  std::vector<std::string> preload;
  int port = 0;
};

int UsageError(const std::string &what) {
  std::fprintf(stderr, "nvx-plugin-check: %s\n(nvx-plugin-check --help for the options)\n", what.c_str());
  return kExitUsage;
}

bool ParseNumber(const std::string &text, int low, int high, int *out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoi(text);
  return *out >= low && *out <= high;
}

// -1 when parsed; otherwise the exit status.
int Parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string *out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return kExitPassed;
    } else if (a == "--json") {
      o->json = true;
    } else if (a == "--quiet") {
      o->quiet = true;
    } else if (a == "--child-load") {
      o->childLoad = true;
    } else if (a == "--password-file" || a == "--pki" || a == "--client" || a == "--sim" || a == "--child-group" ||
               a == "--child-login" || a == "--module" || a == "--folder" || a == "--preload" || a == "--server" ||
               a == "--write-accounts" || a == "--modes" || a == "--address" || a == "--config" || a == "--methods") {
      if (!value(&v)) return UsageError(a + " needs a value");
      if (a == "--password-file") o->passwordFile = v;
      if (a == "--pki") o->pki = v;
      if (a == "--client") o->client = v;
      if (a == "--sim") o->sim = v;
      if (a == "--child-group") o->childGroup = v;
      if (a == "--child-login") o->childLogin = v;
      if (a == "--module") o->module = v;
      if (a == "--folder") o->folder = v;
      if (a == "--preload") o->preload.push_back(v);
      if (a == "--write-accounts") o->writeAccounts = v;
      if (a == "--address") o->address = v;
      if (a == "--config") o->config = v;
      if (a == "--methods") {
        o->methods.clear();
        size_t start = 0;
        while (start <= v.size()) {
          const size_t comma = std::min(v.find(',', start), v.size());
          int method = 0;
          if (!ParseNumber(v.substr(start, comma - start), 1, 31, &method)) return UsageError("--methods takes numbers 1 to 31, not '" + v + "'");
          o->methods.push_back(method);
          start = comma + 1;
        }
      }
      if (a == "--server") {
        const size_t colon = v.rfind(':');
        int port = 0;
        if (colon == std::string::npos || colon == 0 || !ParseNumber(v.substr(colon + 1), 1, 65535, &port)) {
          return UsageError("--server takes HOST:PORT, not '" + v + "'");
        }
        o->server = v;
      }
      if (a == "--modes") {
        if (v.empty() || v.find_first_not_of("012") != std::string::npos) return UsageError("--modes takes digits of 0, 1 and 2, not '" + v + "'");
        o->modes = v;
      }
    } else if (a == "--timeout" || a == "--port") {
      if (!value(&v)) return UsageError(a + " needs a value");
      int *slot = a == "--timeout" ? &o->timeoutSeconds : &o->port;
      const int high = a == "--timeout" ? 3600 : 65535;
      if (!ParseNumber(v, 1, high, slot)) return UsageError(a + " takes a number from 1 to " + std::to_string(high) + ", not '" + v + "'");
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else if (o->plugin.empty()) {
      o->plugin = a;
    } else {
      return UsageError("one PLUGIN only ('" + a + "' is a second one)");
    }
  }
  if (!o->writeAccounts.empty()) {
    if (o->pki.empty()) return UsageError("--write-accounts needs --pki DIR");
    return -1;
  }
  if (o->plugin.empty() && o->childGroup.empty() && !o->childLoad && o->childLogin.empty()) return UsageError("no PLUGIN given");
  return -1;
}

bool ReadPassword(const std::string &file, std::string *password) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::getline(in, *password);
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return true;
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
    LoginSetup setup{o_.pki, o_.client, o_.sim, o_.server, o_.modes, paths_, password_, o_.passwordFile, findings_.preload,
                     o_.timeoutSeconds, work_.string(), self_, Refusal("SignData.bounds"), Refusal("UpTransCertificate"),
                     Refusal("Envelope")};
    RunLoginChecks(setup, &report_, [this](const std::string &step) { Progress(step); });
  }

  const Report &Result() const { return report_; }

 private:
  // Why a check was skipped (the plug-in refuses what it checks), or "" when it was not.
  std::string Refusal(const std::string &id) const {
    for (const Check &c : report_.Checks()) {
      if (c.id == id && c.status == Status::kSkip && c.seen.find("refuses") != std::string::npos) return c.seen;
    }
    return std::string();
  }

 private:
  void Progress(const std::string &step) {
    if (!o_.quiet) std::fprintf(stderr, "nvx-plugin-check: %s\n", step.c_str());
  }

  void SkipRest(const std::string &why) {
    for (const CallGroup &g : CallGroups()) report_.Add(Status::kSkip, g.summary, why);
    report_.Add(Status::kSkip, "login", why);
  }

  // A fresh copy of the plug-in's folder for one child, so that no child sees what another changed.
  std::string Scratch(const std::string &name) {
    const fs::path folder = work_ / name / paths_.appId;
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    fs::copy(paths_.folder, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return (folder / fs::path(paths_.module).filename()).string();
  }

  std::vector<std::string> ChildArgs(const std::string &module) {
    std::vector<std::string> args = {"--module", module, "--folder", fs::path(module).parent_path().string()};
    for (const std::string &p : findings_.preload) args.insert(args.end(), {"--preload", p});
    return args;
  }

  // Runs a child and turns its output into checks; a crash or a hang is put on the check it happened in.
  std::vector<Check> Child(std::vector<std::string> args, const std::string &what) {
    const ChildResult r = RunChild(self_, args, o_.timeoutSeconds * 1000);
    std::string unfinished;
    std::vector<Check> checks = ParseChildOutput(r.output, &unfinished);
    if (r.end == ChildResult::End::kNotStarted) {
      checks.push_back(Check{what, Status::kFail, "the child process did not start: " + r.why, ""});
    } else if (r.end != ChildResult::End::kExited || !unfinished.empty()) {
      const std::string id = unfinished.empty() ? what : unfinished;
      std::string seen = r.end == ChildResult::End::kCrashed  ? "crashed: " + DescribeCrash(r.code)
                         : r.end == ChildResult::End::kTimedOut ? "did not return within " + std::to_string(o_.timeoutSeconds) + " s"
                                                                  : "ended the process (exit " + std::to_string(r.code) + ")";
      checks.push_back(Check{id, Status::kFail, seen + " during " + id,
                             "no entry point crashes, hangs or ends the host process, whatever its arguments"});
      broken_.insert(EntryOf(id));
    }
    return checks;
  }

  bool RunLoad() {
    std::vector<std::string> args = {"--child-load"};
    const std::vector<std::string> more = ChildArgs(Scratch("load"));
    args.insert(args.end(), more.begin(), more.end());
    const ChildResult r = RunChild(self_, args, o_.timeoutSeconds * 1000);
    std::string unfinished;
    std::vector<Check> checks = ParseChildOutput(r.output, &unfinished);
    std::vector<std::string> missing;
    size_t start = 0;
    while ((start = r.output.find("M ", start)) != std::string::npos) {
      if (start == 0 || r.output[start - 1] == '\n') {
        const size_t end = r.output.find('\n', start);
        std::string name = r.output.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
        if (!name.empty() && name.back() == '\r') name.pop_back();
        missing.push_back(name);
      }
      start += 2;
    }
    if (r.end != ChildResult::End::kExited || checks.empty()) {
      report_.Add(Status::kFail, "load.engine",
                  r.end == ChildResult::End::kCrashed    ? "crashed while loading: " + DescribeCrash(r.code)
                  : r.end == ChildResult::End::kTimedOut ? "did not load within " + std::to_string(o_.timeoutSeconds) + " s"
                                                           : "the loading child ended without a result: " + r.why,
                  "the module loads (its initialisers and GetSupplierInfo return) with the engine's own call");
      return false;
    }
    for (const Check &c : checks) report_.Add(c);
    if (checks.front().status == Status::kFail) return false;
    report_.Add(EntryPointCheck(missing, findings_));
    missing_ = std::set<std::string>(missing.begin(), missing.end());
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
        report_.Add(Status::kFail, "config", o_.config + " cannot be read", "--config names the hosts' Norvessa.ini");
        return;
      }
      base = copy;
    }
    nvx::SupplierManager manager;
    manager.LoadConfiguration(base.string().c_str());
    std::set<int> methods;
    for (const nvx::SupplierPolicyEntry &policy : manager.supplierPolicies()) {
      char appId[nvx::kAppIdSize] = {};
      if (manager.FindAppId(policy.supplierId, appId, sizeof appId) != -1 && paths_.appId == appId) methods.insert(policy.loginMethod);
    }
    if (methods.empty()) {
      report_.Add(Status::kWarn, "config", "no policy of " + o_.config + " uses appId " + paths_.appId,
                  "a plug-in is loaded only for a supplier ([SafeSupplier]) that a policy ([SupplierPolicy]) names");
      return;
    }
    methods_.assign(methods.begin(), methods.end());
    std::string list;
    for (int m : methods_) list += (list.empty() ? "" : ", ") + std::to_string(m);
    report_.Add(Status::kPass, "config", "the policies of " + o_.config + " give appId " + paths_.appId + " login method(s) " + list);
  }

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
        if (skip.empty() && broken_.count(e) > 0) skip = std::string("needs ") + e + ", which crashed or hung above";
      }
      if (skip.empty() && g.needsSession && password_.empty()) skip = "no certificate password given (--password-file)";
      if (skip.empty() && g.needsSession && !sessionOpens) skip = "needs a session: InitializeSession did not open one";
      if (!skip.empty()) {
        report_.Add(Status::kSkip, g.summary, skip);
        continue;
      }
      Progress("[" + std::to_string(n) + "/" + std::to_string(groups.size()) + "] " + g.summary);
      std::vector<std::string> args = {"--child-group", g.name, "--methods", MethodList()};
      if (!o_.passwordFile.empty()) args.insert(args.end(), {"--password-file", o_.passwordFile});
      const std::vector<std::string> more = ChildArgs(Scratch(g.name));
      args.insert(args.end(), more.begin(), more.end());
      for (const Check &c : Child(args, g.summary)) {
        const bool setup = c.id.size() > 6 && (c.id.compare(c.id.size() - 6, 6, ".setup") == 0 || c.id.rfind("setup.", 0) == 0);
        // Setting up a group is reported only when it fails, or when its group cannot run.
        if (setup && (c.status == Status::kPass || c.status == Status::kWarn)) continue;
        if (setup && c.status == Status::kSkip && c.id.rfind("setup.", 0) == 0) continue;  // said by the check it serves
        if (c.id == "InitializeSession.open" && c.status == Status::kPass) sessionOpens = true;
        report_.Add(c);
      }
    }
  }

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

fs::path MakeWorkFolder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::error_code ec;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "nvx-plugin-check-%016llx", static_cast<unsigned long long>(random()));
    const fs::path folder = fs::temp_directory_path(ec) / name;
    if (fs::create_directory(folder, ec)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
      return folder;
    }
  }
  return fs::path();
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;
  std::string password;
  if (!o.passwordFile.empty() && !ReadPassword(o.passwordFile, &password)) {
    return UsageError("--password-file " + o.passwordFile + ": cannot be read");
  }
  if (o.childLoad) return RunLoadProbe(o.module, o.preload);
  if (!o.childGroup.empty()) return RunCallGroup(CallJob{o.childGroup, o.module, o.folder, password, o.preload, o.methods});
  if (!o.childLogin.empty()) return RunLoginSequence(o.childLogin, o.address, o.port, password, o.preload);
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
    std::fprintf(stderr, "nvx-plugin-check: %s\n", why.c_str());
    return kExitSetup;
  }
  const fs::path work = MakeWorkFolder();
  if (work.empty()) {
    std::fprintf(stderr, "nvx-plugin-check: cannot make a work folder in %s\n", fs::temp_directory_path().string().c_str());
    return kExitSetup;
  }
  // Asked on the terminal when no file gives it; the children read it from a file of the private work
  // folder (owner only), removed with it.
  if (o.passwordFile.empty() && host::StdinIsTerminal()) {
    std::fprintf(stderr, "certificate password (empty: skip the checks that need a session): ");
    std::string typed;
    const bool read = host::ReadHiddenLine(&typed);
    std::fprintf(stderr, "\n");
    if (read && !typed.empty()) {
      const fs::path file = work / "password";
      std::ofstream(file, std::ios::binary) << typed << "\n";
      std::error_code ec;
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
      o.passwordFile = file.string();
      password = typed;
    }
  }
  Checker checker(o, paths, password, work);
  checker.Run();
  std::error_code ec;
  fs::remove_all(work, ec);
  if (o.json) {
    checker.Result().PrintJson(stdout, paths.module);
  } else {
    checker.Result().PrintText(stdout);
  }
  return checker.Result().AnyFailed() ? kExitFailed : kExitPassed;
}
