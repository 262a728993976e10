#include "load_options.h"

#include <cstdio>

#include "load_address.h"
#include "options.h"

namespace load {

namespace {

using Row = tool::OptionRow<Options>;

bool TakeServer(Options *o, const tool::OptionValue &v, std::string *error) {
  const size_t colon = v.text.rfind(':');
  long long port = 0;
  if (colon == std::string::npos || !tool::ReadNumber(v.text.substr(colon + 1), 1, 65535, &port)) {
    *error = "--server " + v.text + ": give ADDRESS:PORT, for example 127.0.0.1:7001";
    return false;
  }
  o->server = v.text.substr(0, colon);
  o->port = static_cast<int>(port);
  return true;
}

bool TakeMethod(Options *o, const tool::OptionValue &v, std::string *error) {
  if (v.text != "code" && v.text != "sms" && v.text != "cert") {
    *error = "--method " + v.text + ": give code, sms or cert";
    return false;
  }
  o->method = v.text;
  return true;
}

const std::vector<Row> &Rows() {
  using tool::ValueKind;
  static const std::vector<Row> rows = {
      {"--server", ValueKind::kText, "ADDRESS:PORT",
       "the login server (nvx-sim): a numeric IPv4 address or localhost; only 127.0.0.0/8 unless --allow-remote",
       TakeServer},
      {"--accounts", ValueKind::kText, "FILE",
       "nvx-sim's accounts file: worker i logs in as the i-th account fit for the method (code: with a typed "
       "code; "
       "sms: with a phone; cert: with a mode column)",
       tool::Store(&Options::accounts)},
      {"--method", ValueKind::kText, "code|sms|cert",
       "code (login method 1), sms (pre-login, the code from --outbox, then login), cert (login method 2 through "
       "the reference plug-in)",
       TakeMethod},
      {"--workers", ValueKind::kNumber, "N", "worker processes (default 4)", tool::Store(&Options::workers), 1,
       kMaxWorkers},
      {"--count", ValueKind::kNumber, "N",
       "logins in all, shared among the workers (default 100 when no --duration)", tool::Store(&Options::count), 1,
       kMaxCount},
      {"--duration", ValueKind::kNumber, "SECONDS", "log in for this long", tool::Store(&Options::duration), 1,
       kMaxSeconds},
      {"--policy", ValueKind::kNumber, "ID",
       "the supplier policy (defaults: code 1, sms 2, cert 3, as in the built-in configuration)",
       tool::Store(&Options::policy), 1, 1000000},
      {"--relogin", ValueKind::kNumber, "N", "re-logins after each login (default 0)",
       tool::Store(&Options::relogin), 0, 1000},
      {"--outbox", ValueKind::kText, "FILE", "nvx-sim's --outbox, where the SMS codes are read (sms)",
       tool::Store(&Options::outbox)},
      {"--cert-folder", ValueKind::kText, "DIR",
       "the client's certificate files as nvx-pki --client made them (cert); each worker gets a copy in its own "
       "NVXdll/refca",
       tool::Store(&Options::certFolder)},
      {"--cert-password-file", ValueKind::kText, "FILE", "the certificate password, first line of FILE (cert)",
       tool::Store(&Options::certPasswordFile)},
      {"--plugin", ValueKind::kText, "FILE", "the plug-in module (default: NVX_refca.so of the build's peers/bin)",
       tool::Store(&Options::plugin)},
      {"--config", ValueKind::kText, "FILE",
       "Norvessa.ini for the workers (default: code 1, SMS 2 and certificate 3 policies)",
       tool::Store(&Options::config)},
      {"--libraries", ValueKind::kText, "DIR",
       "the engine, transport and crypto library (default: nvx-load's folder)", tool::Store(&Options::libraries)},
      {"--timeout", ValueKind::kNumber, "MS", "the transport's time limit per call (default 5000)",
       tool::Store(&Options::timeoutMs), 1, 600000},
      {"--max-seconds", ValueKind::kNumber, "SECONDS",
       "a hard bound on the whole run: workers still running then are stopped (default 600)",
       tool::Store(&Options::maxSeconds), 1, kMaxSeconds},
      {"--json", ValueKind::kFlag, "", "the figures as JSON on standard output instead of the table",
       tool::Store(&Options::json)},
      {"--svg", ValueKind::kText, "FILE", "latency over time and the latency histogram, as SVG",
       tool::Store(&Options::svg)},
      {"--work", ValueKind::kText, "DIR",
       "where the workers' folders are made (default: a new folder in the temporary directory, removed after)",
       tool::Store(&Options::work)},
      {"--allow-remote", ValueKind::kFlag, "", "allow a target that is not loopback",
       tool::Store(&Options::allowRemote)},
      {"--quiet", ValueKind::kFlag, "", "no progress line", tool::Store(&Options::quiet)},
      {"--help", ValueKind::kFlag, "", "this text", tool::Store(&Options::help)},
      {"--version", ValueKind::kFlag, "", "the version", tool::Store(&Options::version)},
  };
  return rows;
}

std::string Usage() {
  return "usage: nvx-load --server ADDRESS:PORT --accounts FILE --method code|sms|cert [options]\n"
         "Puts load on a login server through the real engine, with worker processes (Linux only).\n\n" +
         tool::FormatOptionHelp(Rows()) + "\n" + tool::FormatExitCodes(ExitCodes()) +
         "\nSee share/doc/qvNorvessa/nvx-load.md.\n";
}

int UsageError(const std::string &why) {
  std::fprintf(stderr, "nvx-load: %s (see --help)\n", why.c_str());
  return tool::kExitUsageError;
}

}  // namespace

const std::vector<tool::ExitCodeRow> &ExitCodes() {
  static const std::vector<tool::ExitCodeRow> codes = {
      {kExitAllAccepted, "every call accepted"},
      {kExitSomeFailed, "some call was not accepted, or a worker ended early"},
      {tool::kExitUsageError, "usage error"},
      {kExitSetup, "the run could not be set up"},
      {130, "interrupted by SIGINT (143: SIGTERM): its workers ended, its work folder removed"},
  };
  return codes;
}

int ParseOptions(const std::vector<std::string> &args, Options *o) {
  std::vector<std::string> operands;
  std::string error;
  if (!tool::ParseOptions(Rows(), args, o, &operands, &error)) return UsageError(error);
  if (o->help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (o->version) {
    std::printf("%s\n", tool::VersionLine("nvx-load").c_str());
    return 0;
  }
  if (!operands.empty()) return UsageError("no operands are taken ('" + operands.front() + "')");
  if (o->server.empty() || o->accounts.empty() || o->method.empty()) {
    return UsageError("--server, --accounts and --method are required");
  }
  if (!ResolveTarget(o->server, o->allowRemote, &o->address, &error)) return UsageError("--server " + error);
  if (o->method == "sms" && o->outbox.empty()) return UsageError("--method sms needs --outbox FILE (nvx-sim's)");
  if (o->method == "cert" && (o->certFolder.empty() || o->certPasswordFile.empty())) {
    return UsageError("--method cert needs --cert-folder DIR and --cert-password-file FILE");
  }
  if (o->count > 0 && o->duration > 0) return UsageError("give --count or --duration, not both");
  if (o->count == 0 && o->duration == 0) o->count = 100;
  if (o->policy == 0) o->policy = o->method == "code" ? 1 : o->method == "sms" ? 2 : 3;
  return -1;
}

}  // namespace load
