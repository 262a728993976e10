#include "cli.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <type_traits>

#include "host_platform.h"
#include "options.h"

namespace cli {

namespace {

constexpr char kChain[] = "+";
// The reference transport's frame limit: the largest answer buffer worth passing.
constexpr int kMaxAnswerSize = 65537;
// The command name the rows use for the options given before the command.
constexpr char kBeforeCommand[] = "nvx";
// The page of nvx log --html holds at most this many logins unless --max-logins says otherwise.
constexpr int kDefaultPageLogins = 1000;

// The commands that run a login flow, and those that also chain.
constexpr char kFlowCommands[] = "prelogin login relogin";
constexpr char kChainCommands[] = "prelogin login relogin passwd exit";
constexpr char kCodeCommands[] = "login relogin passwd exit";

// What the rows fill while a command line is read: the options of the command at hand (those of the
// command before it, in a chain), and what reading them gave besides.
struct Parsing {
  Options o;
  bool help = false;
  bool version = false;
  std::vector<std::string> *warnings = nullptr;
  std::set<std::string> warned;  // the secret options already warned of
};

using Row = tool::OptionRow<Parsing>;
using tool::OptionValue;
using tool::ValueKind;

template <typename Member>
auto Into(Member Options::*member) {
  return [member](Parsing *p, const OptionValue &v, std::string *) {
    if constexpr (std::is_same_v<Member, std::string>) {
      p->o.*member = v.text;
    } else if constexpr (std::is_same_v<Member, bool>) {
      p->o.*member = true;
    } else {
      p->o.*member = static_cast<Member>(v.number);
    }
    return true;
  };
}

// A secret option's value: the file's first line, a line of standard input, or the argument (warned of
// once per option).
auto SecretInto(Secret Options::*member, const char *name) {
  return [member, name](Parsing *p, const OptionValue &v, std::string *error) {
    Secret &secret = p->o.*member;
    switch (v.form) {
      case tool::SecretForm::kFile:
        if (!tool::ReadSecretFile(v.text, &secret.value)) {
          *error = "cannot read the secret file " + v.text;
          return false;
        }
        secret.source = v.text == "-" ? SecretSource::kStdin : SecretSource::kFile;
        return true;
      case tool::SecretForm::kStdin:
        if (!tool::ReadSecretLine(&secret.value)) {
          *error = "standard input ended before every secret asked for with -stdin was read";
          return false;
        }
        secret.source = SecretSource::kStdin;
        return true;
      case tool::SecretForm::kArgument:
        break;
    }
    if (member == &Options::newPassword && v.text.empty()) {
      *error = std::string("bad value for ") + name + ": '' (a new password is not empty)";
      return false;
    }
    secret.source = SecretSource::kArgument;
    secret.value = v.text;
    if (p->warned.insert(name).second) p->warnings->push_back(tool::SecretArgumentWarning(name));
    return true;
  };
}

bool ChooseOf(const std::string &value, const std::set<std::string> &choices, const char *name, std::string *error) {
  if (choices.count(value) != 0) return true;
  std::string list;
  for (const std::string &c : choices) list += (list.empty() ? "" : ", ") + c;
  *error = std::string("bad value for ") + name + ": '" + value + "' (one of " + list + ")";
  return false;
}

// One row per option. A chained command starts from the options of the command before it, except those
// whose row has a reset: they count for the command that gives them only (a re-login count, and a new
// account password, which a second command must never change again unasked).
struct NvxOption {
  Row row;
  void (*reset)(Options *o) = nullptr;
};

const std::vector<NvxOption> &Table() {
  static const std::vector<NvxOption> kTable = {
      {{"--server", ValueKind::kText, "ADDRESS:PORT", "the login server",
        [](Parsing *p, const OptionValue &v, std::string *error) {
          const size_t colon = v.text.rfind(':');
          long long port = 0;
          if (colon == std::string::npos || colon == 0 ||
              !tool::ReadNumber(v.text.substr(colon + 1), 1, 65535, &port)) {
            *error = "bad value for --server: '" + v.text + "' (expected ADDRESS:PORT, for example 127.0.0.1:7001)";
            return false;
          }
          p->o.address = v.text.substr(0, colon);
          p->o.port = static_cast<int>(port);
          p->o.checkServer = true;
          return true;
        },
        0, 0, "prelogin login relogin passwd exit doctor"}},
      {{"--account", ValueKind::kText, "NAME", "the account", Into(&Options::account), 0, 0, kChainCommands}},
      {{"--policy", ValueKind::kNumber, "ID", "the supplier policy (see nvx policies)",
        [](Parsing *p, const OptionValue &v, std::string *) {
          p->o.policy = static_cast<int>(v.number);
          p->o.policyGiven = true;
          return true;
        },
        -1000000, 1000000, kChainCommands}},
      {{"--password", ValueKind::kSecret, "TEXT", "the account's login password",
        SecretInto(&Options::password, "--password"), 0, 0, kChainCommands, "NVX_PASSWORD"}},
      {{"--code", ValueKind::kSecret, "TEXT",
        "the typed or SMS code; for a certificate policy the certificate's password",
        SecretInto(&Options::code, "--code"), 0, 0, kCodeCommands, "NVX_CODE, NVX_CERT_PASSWORD"}},
      {{"--new-password", ValueKind::kSecret, "TEXT",
        "relogin: a new account password, changed at the server (this command only)",
        SecretInto(&Options::newPassword, "--new-password"), 0, 0, "relogin", "NVX_NEW_PASSWORD"},
       [](Options *o) { o->newPassword = Secret(); }},
      {{"--times", ValueKind::kNumber, "N", "relogin: the re-logins after the login (1; this command only)",
        Into(&Options::times), 0, 1000000, "relogin"},
       [](Options *o) { o->times = 1; }},
      {{"--current", ValueKind::kSecret, "TEXT", "passwd: the certificate's current password",
        SecretInto(&Options::current, "--current"), 0, 0, "passwd", "NVX_CERT_PASSWORD"}},
      {{"--new", ValueKind::kSecret, "TEXT", "passwd: its new password",
        SecretInto(&Options::next, "--new"), 0, 0, "passwd", "NVX_NEW_CERT_PASSWORD"}},
      {{"--timeout", ValueKind::kNumber, "MS", "connect and answer timeout (5000)", Into(&Options::timeoutMs), 1,
        3600000, "prelogin login relogin passwd exit doctor"}},
      {{"--answer-size", ValueKind::kNumber, "BYTES", "the answer buffer passed to the engine (1024)",
        Into(&Options::answerSize), 2, kMaxAnswerSize, kChainCommands}},
      {{"--host-folder", ValueKind::kText, "DIR",
        "doctor: check the host whose executable is in DIR, as the engine sees it",
        Into(&Options::hostFolder), 0, 0, "doctor"}},
      {{"--today", ValueKind::kFlag, "", "log: today's file in nvx's NVXdll (also without FILE)",
        Into(&Options::today), 0, 0, "log"}},
      {{"--follow", ValueKind::kFlag, "", "log: then print new lines as they are written, until interrupted",
        Into(&Options::follow), 0, 0, "log"}},
      {{"--cid", ValueKind::kText, "N", "log: keep the logins of one connection", Into(&Options::cidFilter), 0, 0,
        "log"}},
      {{"--phase", ValueKind::kText, "1|2|9", "log: keep the logins with an exchange of that phase",
        [](Parsing *p, const OptionValue &v, std::string *error) {
          if (!ChooseOf(v.text, {"1", "2", "9"}, "--phase", error)) return false;
          p->o.phaseFilter = std::atoi(v.text.c_str());
          return true;
        },
        0, 0, "log"}},
      {{"--result", ValueKind::kText, "ok|refused|comm|failed", "log: keep the logins with that result",
        [](Parsing *p, const OptionValue &v, std::string *error) {
          if (!ChooseOf(v.text, {"ok", "refused", "comm", "failed"}, "--result", error)) return false;
          p->o.resultFilter = v.text;
          return true;
        },
        0, 0, "log"}},
      {{"--html", ValueKind::kText, "FILE", "log: write the page, a sequence diagram per login",
        Into(&Options::htmlFile), 0, 0, "log"}},
      {{"--max-logins", ValueKind::kNumber, "N",
        "log: the page shows the last N logins kept (1000)",
        Into(&Options::pageLogins), 1, 1000000, "log"}},
      {{"--json", ValueKind::kFlag, "", "one JSON object per export call (doctor and log: one object)",
        Into(&Options::json)}},
      {{"--verbose", ValueKind::kFlag, "", "the lines each call wrote into the day's log",
        Into(&Options::verbose)}},
      {{"-h", ValueKind::kFlag, "", "usage on standard output",
        [](Parsing *p, const OptionValue &, std::string *) { return p->help = true; }}},
      {{"--help", ValueKind::kFlag, "", "usage on standard output",
        [](Parsing *p, const OptionValue &, std::string *) { return p->help = true; }}},
      {{"--version", ValueKind::kFlag, "", "nvx's version and the engine's",
        [](Parsing *p, const OptionValue &, std::string *) { return p->version = true; },
        0, 0, kBeforeCommand}},
  };
  return kTable;
}

const std::vector<Row> &Rows() {
  static const std::vector<Row> kRows = [] {
    std::vector<Row> rows;
    for (const NvxOption &option : Table()) rows.push_back(option.row);
    return rows;
  }();
  return kRows;
}

const char kSecretsHelp[] =
    "Secrets never need the command line (where every user of the machine sees them):\n"
    "  --password-file FILE / --code-file FILE / ...  the first line of FILE ('-': standard input)\n"
    "  --password-stdin / --code-stdin / ...          a line of standard input (several: one line each,\n"
    "                                                 in the order the options are given)\n"
    "  NVX_PASSWORD, NVX_CODE, NVX_CERT_PASSWORD, NVX_NEW_CERT_PASSWORD, NVX_NEW_PASSWORD\n"
    "  a prompt without echo when standard input is a terminal\n"
    "  --password TEXT and the like still work, with a warning on standard error.\n";

const char kOverview[] =
    "usage: nvx [--json] [--verbose] COMMAND [OPTIONS] [+ COMMAND [OPTIONS]]...\n"
    "       nvx help [COMMAND] | nvx -h | nvx --help | nvx --version\n"
    "\n"
    "The command-line host of the qvNorvessa engine: it loads the engine, the transport and the crypto\n"
    "library from its own folder, as a host does, and runs one export call or one login flow per command.\n"
    "\n"
    "Commands:\n"
    "  version    the engine's version text (NVX_GetDllVersion)\n"
    "  init       NVX_InitInstance with the day's log: base folder, log file, the lines written\n"
    "  policies   the policy list (NVX_GetNVXpolicyList)\n"
    "  prelogin   NVX_PreLogin: the server sends an SMS code\n"
    "  login      NVX_Login\n"
    "  relogin    NVX_Login, then NVX_ReLogin on the state it left\n"
    "  passwd     NVX_ChangeSEpassword: a certificate's private-key password\n"
    "  exit       NVX_ExitInstance (in a chain: the commands after it run on the engine as a host left it)\n"
    "  doctor     checks the installation as the engine will see it\n"
    "  log        reads the engine's day's log: exchanges, logins, fields by name; --html for a page\n"
    "  help       this text, or a command's (nvx help login)\n"
    "\n"
    "prelogin, login, relogin, passwd and exit chain with '+' on one engine:\n"
    "  nvx login ... + passwd ... + exit + login ...\n"
    "Each command takes the options of the one before it unless it gives its own, except --times and the\n"
    "new account password, which count for the command that gives them only.\n"
    "\n"
    "Options before the command:\n";

// Both pointers refer to string literals, so the entries own nothing.
struct CommandHelp {
  const char *usage;
  const char *text;
};

const std::map<std::string, CommandHelp> &Commands() {
  static const std::map<std::string, CommandHelp> kCommands = {
      {"version", {"nvx version [--json]", "Prints the engine's version text (NVX_GetDllVersion) and nvx's own.\n"}},
      {"init",
       {"nvx init [--json]",
        "Calls NVX_InitInstance with the engine's daily log file and prints the base folder the engine\n"
        "computed, the log file and the lines it wrote, then NVX_ExitInstance.\n"}},
      {"policies",
       {"nvx policies [--json]",
        "Prints the policy list of NVX_GetNVXpolicyList: id, login method, option, display name (GBK\n"
        "shown as UTF-8). Exit status 5 when the engine finds no NVXdll folder or Norvessa.ini.\n"}},
      {"prelogin",
       {"nvx prelogin --server ADDRESS:PORT --account NAME --policy ID [PASSWORD] [OPTIONS]",
        "NVX_PreLogin: the server sends an SMS code. --server, --account, --policy and the password are\n"
        "required.\n"}},
      {"login",
       {"nvx login --server ADDRESS:PORT --account NAME --policy ID [PASSWORD] [CODE] [OPTIONS]",
        "NVX_Login with the code (or certificate password). --server, --account, --policy, the password\n"
        "and the code are required.\n"}},
      {"relogin",
       {"nvx relogin --server ADDRESS:PORT --account NAME --policy ID [PASSWORD] [CODE] [--times N]\n"
        "        [--new-password-file FILE] [OPTIONS]",
        "NVX_Login, then N NVX_ReLogin on the state it left (--times, 1). With a new password\n"
        "(--new-password-file FILE, --new-password-stdin, NVX_NEW_PASSWORD or --new-password TEXT) the\n"
        "account's password is then changed at the server (function 5002; the request is never shown)\n"
        "and one more NVX_ReLogin runs with it. In a chain --times and the new password count for the\n"
        "relogin that gives them only; NVX_NEW_PASSWORD counts for the chain's first relogin only.\n"}},
      {"passwd",
       {"nvx passwd --policy ID [CURRENT] [NEW] [OPTIONS]",
        "NVX_ChangeSEpassword: changes a certificate's private-key password through the plug-in.\n"
        "--policy, the current and the new password are required. Prints CHANGED or NOT_CHANGED (exit\n"
        "status 4) with the plug-in's or the engine's message. The login options it takes are kept for\n"
        "the commands chained after it.\n"}},
      {"exit",
       {"nvx ... + exit [+ COMMAND ...]",
        "NVX_ExitInstance: the active plug-in is released; the engine keeps its configuration for the\n"
        "commands after it.\n"}},
      {"doctor",
       {"nvx doctor [--server ADDRESS:PORT] [--timeout MS] [--host-folder DIR] [--json] [--verbose]",
        "Checks the installation exactly as the engine will see it, one line per check (ok, warn, fail,\n"
        "with a hint for each failure): the base folder the engine computes for nvx (with --host-folder\n"
        "DIR: for a host whose executable is in DIR), Norvessa.ini (present, readable, GBK without a\n"
        "byte-order mark), each section with the rows the engine builds (read by the engine's own code),\n"
        "each policy's supplier, method and appId, the plug-in file at the path the engine loads, its\n"
        "eleven entry points and its GetSupplierInfo methods, the transport and the crypto library with\n"
        "their exports, and with --server the server. It never opens a plug-in session (no password is\n"
        "used). Exit status 0 without a failure, 3 when only the server check failed, 5 otherwise.\n"}},
      {"log",
       {"nvx log [FILE | --today] [--follow] [--cid N] [--phase 1|2|9] [--result ok|refused|comm|failed]\n"
        "        [--html FILE [--max-logins N]] [--json]",
        "Reads a day's log of the engine (GBK, shown as UTF-8; today's file in nvx's NVXdll folder with\n"
        "--today or without FILE), groups its lines into exchanges (request, answer or communication\n"
        "error) and logins (the exchanges of one login call and its failure reports), and shows each\n"
        "record as numbered fields with their names, as it reads them. Credentials stay masked; one that\n"
        "an older log holds in the clear is shown masked. --cid, --phase and --result keep the logins that\n"
        "match. --follow prints the lines as they are written (until interrupted). --html FILE writes one\n"
        "self-contained page with a sequence diagram per login (host, engine, server, plug-in), of the\n"
        "last --max-logins logins kept. A file that cannot be read or written is exit status 6; a file\n"
        "with no engine line is read with a warning.\n"}},
      {"help", {"nvx help [COMMAND]", "Prints the usage of nvx or of one command.\n"}},
  };
  return kCommands;
}

bool IsFlow(const std::string &c) { return tool::CommandTakes(kFlowCommands, c); }
bool Chainable(const std::string &c) { return tool::CommandTakes(kChainCommands, c); }

// A secret not given: the environment, else the terminal (unless prompt is empty: an optional secret);
// false when neither has it.
bool Complete(Secret *secret, const std::vector<const char *> &variables, const std::string &prompt) {
  // What the command line gave wins over the environment, and the environment over the prompt.
  if (secret->given()) return true;
  // The order of the list is the precedence: with NVX_CODE and NVX_CERT_PASSWORD both set, a login
  // takes NVX_CODE.
  for (const char *name : variables) {
    const char *value = std::getenv(name);
    // A variable that is set but empty is taken as the value, and no prompt follows.
    if (value != nullptr) {
      secret->source = SecretSource::kEnvironment;
      secret->value = value;
      return true;
    }
  }
  if (prompt.empty() || !host::StdinIsTerminal()) return false;
  // The prompt goes to standard error, so it does not mix with the JSON or text on standard
  // output.
  std::cerr << "nvx: " << prompt << ": " << std::flush;
  std::string line;
  if (!host::ReadHiddenLine(&line)) return false;
  secret->source = SecretSource::kPrompt;
  secret->value = line;
  return true;
}

// The required options of a command, secrets completed from the environment or the terminal.
// firstRelogin: the chain's first relogin, the only one that takes NVX_NEW_PASSWORD.
bool CheckRequired(Options *o, bool firstRelogin, std::string *error) {
  const std::string &c = o->command;
  if (IsFlow(c)) {
    std::string missing;
    if (o->address.empty()) missing += " --server";
    if (o->account.empty()) missing += " --account";
    if (!o->policyGiven) missing += " --policy";
    if (!missing.empty()) {
      *error = c + " needs" + missing + " (see nvx help " + c + ")";
      return false;
    }
    if (!Complete(&o->password, {"NVX_PASSWORD"}, "password for " + o->account)) {
      *error = c + " needs the account's password: --password-file FILE, --password-stdin or NVX_PASSWORD"
                   " (or a terminal to ask on)";
      return false;
    }
    if (c != "prelogin" && !Complete(&o->code, {"NVX_CODE", "NVX_CERT_PASSWORD"}, "code (or certificate password)")) {
      *error = c + " needs a code (for a certificate policy the certificate's password): --code-file FILE,"
                   " --code-stdin, NVX_CODE or NVX_CERT_PASSWORD (or a terminal to ask on)";
      return false;
    }
    if (c == "relogin" && firstRelogin) Complete(&o->newPassword, {"NVX_NEW_PASSWORD"}, "");
  }
  if (c == "passwd") {
    if (!o->policyGiven) {
      *error = "passwd needs --policy (see nvx help passwd)";
      return false;
    }
    if (!Complete(&o->current, {"NVX_CERT_PASSWORD"}, "current certificate password")) {
      *error = "passwd needs the current password: --current-file FILE, --current-stdin or NVX_CERT_PASSWORD"
               " (or a terminal to ask on)";
      return false;
    }
    if (!Complete(&o->next, {"NVX_NEW_CERT_PASSWORD"}, "new certificate password")) {
      *error = "passwd needs the new password: --new-file FILE, --new-stdin or NVX_NEW_CERT_PASSWORD"
               " (or a terminal to ask on)";
      return false;
    }
  }
  if (c == "log" && o->today && !o->logFile.empty()) {
    *error = "log reads FILE or --today, not both";
    return false;
  }
  return true;
}

// The shared parser's message, pointed at the command's own help.
std::string ForCommand(std::string error, const std::string &command) {
  const std::string seeHelp = " (see --help)";
  const size_t at = error.rfind(seeHelp);
  if (at != std::string::npos && at + seeHelp.size() == error.size()) {
    error.replace(at, seeHelp.size(), " (see nvx help " + command + ")");
    if (error.compare(0, 15, "unknown option ") == 0) error.insert(error.find(' ', 15), " for " + command);
  }
  return error;
}

bool IsHelp(const std::string &arg) { return arg == "-h" || arg == "--help"; }

std::string Commands(const char *commands) {
  if (commands == nullptr) return "every command";
  if (std::string(commands) == kBeforeCommand) return "before the command";
  std::string list;
  std::string rest = commands;
  for (size_t start = 0; start < rest.size();) {
    size_t end = rest.find(' ', start);
    if (end == std::string::npos) end = rest.size();
    list += (list.empty() ? "`" : ", `") + rest.substr(start, end - start) + "`";
    start = end + 1;
  }
  return list;
}

std::string OptionForms(const Row &row) {
  const std::string name = row.name;
  if (row.kind == ValueKind::kSecret) {
    return "`" + name + "-file FILE`, `" + name + "-stdin`, `" + name + " " + row.valueName + "`";
  }
  if (row.kind == ValueKind::kFlag) return "`" + name + "`";
  return "`" + name + " " + row.valueName + "`";
}

// '|' in a Markdown table cell.
std::string Cell(std::string text) {
  for (size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\|");
  return text;
}

}  // namespace

const std::vector<tool::ExitCodeRow> &ExitCodes() {
  static const std::vector<tool::ExitCodeRow> kRows = {
      {kExitOk, "success (a chain: every call; log: also a file with no engine line, with a warning)"},
      {kExitRefused, "refused by the server"},
      {kExitUsage, "usage error (unknown command or option, a missing or bad value, a missing secret)"},
      {kExitComm, "communication failure (doctor: only the server check failed)"},
      {kExitEngine, "engine or plug-in failure (NVX_RESULT_FAILED, NOT_CHANGED)"},
      {kExitInstallation,
       "installation problem: a library, NVXdll, Norvessa.ini or the policy missing (doctor: any other failed check)"},
      {kExitFile, "a file cannot be read or written (log: the log file or the page)"},
  };
  return kRows;
}

bool HelpText(const std::string &topic, std::string *text) {
  const std::string exitCodes = tool::FormatExitCodes(ExitCodes());
  if (topic.empty()) {
    *text = std::string(kOverview) + tool::FormatOptionHelp(Rows(), kBeforeCommand) + "\n" + kSecretsHelp + "\n" +
            exitCodes + "\nA chain exits with the status of its first call that did not succeed.\n";
    return true;
  }
  const auto it = Commands().find(topic);
  if (it == Commands().end()) return false;
  *text = std::string("usage: ") + it->second.usage + "\n\n" + it->second.text;
  if (topic != "help") {
    *text += "\nOptions:\n" + tool::FormatOptionHelp(Rows(), topic) + "\n" + exitCodes;
  }
  return true;
}

std::string OptionTableMarkdown() {
  std::string table = "| option | commands | meaning |\n|---|---|---|\n";
  for (const Row &row : Rows()) {
    table += "| " + Cell(OptionForms(row)) + " | " + Commands(row.commands) + " | " + Cell(row.help) + " |\n";
  }
  return table;
}

std::string ExitCodeTableMarkdown() {
  std::string table = "| exit status | meaning |\n|---|---|\n";
  for (const tool::ExitCodeRow &row : ExitCodes()) {
    table += "| " + std::to_string(row.code) + " | " + row.meaning + " |\n";
  }
  return table;
}

std::vector<std::string> SecretVariables() {
  std::vector<std::string> names;
  for (const Row &row : Rows()) {
    if (row.kind != ValueKind::kSecret || row.environment == nullptr) continue;
    std::string list = row.environment;
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find(", ", start);
      if (end == std::string::npos) end = list.size();
      names.push_back(list.substr(start, end - start));
      start = end + 2;
    }
  }
  return names;
}

namespace {

// The options before the command, and help or a help topic. False with *error; *done when the command
// line asks for help or the version only. *at is left at the command.
bool ParseBeforeCommand(const std::vector<std::string> &args, size_t *at, Parsing *p, Invocation *inv, bool *done,
                        std::string *error) {
  *done = true;
  while (*at < args.size() && args[*at].size() > 1 && args[*at][0] == '-') ++*at;
  const std::vector<std::string> before(args.begin(), args.begin() + static_cast<long>(*at));
  for (const std::string &a : before) {
    if (IsHelp(a)) {
      inv->kind = Invocation::Kind::kHelp;
      return true;
    }
  }
  std::vector<std::string> operands;
  if (!tool::ParseOptions(Rows(), before, p, &operands, error, kBeforeCommand)) {
    if (error->find(" is not an option of ") != std::string::npos) {
      *error = error->substr(0, error->find(' ')) + " goes after a command (see nvx --help)";
    }
    return false;
  }
  inv->json = p->o.json;
  if (p->version) {
    inv->kind = Invocation::Kind::kVersion;
    return true;
  }
  if (*at >= args.size()) {
    *error = "no command (see nvx --help)";
    return false;
  }
  if (args[*at] != "help") {
    *done = false;
    return true;
  }
  inv->kind = Invocation::Kind::kHelp;
  if (*at + 1 < args.size()) inv->helpTopic = args[*at + 1];
  if (*at + 2 < args.size()) {
    *error = "help takes one command";
    return false;
  }
  std::string text;
  if (!HelpText(inv->helpTopic, &text)) {
    *error = "unknown command " + inv->helpTopic + " (see nvx --help)";
    return false;
  }
  return true;
}

// One command and its options, args[*at] up to the next '+' (*at is left at the '+' or the end); its
// options start from those of the command before it (p->o) but for the rows that reset. *help when the
// command asks for its help.
bool ParseCommand(const std::vector<std::string> &args, size_t *at, Parsing *p, bool *help, std::string *error) {
  if (*at >= args.size() || args[*at] == kChain) {
    *error = "no command after +";
    return false;
  }
  const std::string c = args[(*at)++];
  if (Commands().count(c) == 0 || c == "help") {
    *error = "unknown command " + c + " (see nvx --help)";
    return false;
  }
  std::vector<std::string> own;
  while (*at < args.size() && args[*at] != kChain) own.push_back(args[(*at)++]);
  for (const std::string &a : own) {
    if (a == "--") break;
    if (IsHelp(a)) {
      *help = true;
      p->o.command = c;
      return true;
    }
  }
  p->o.command = c;
  p->o.logFile.clear();
  for (const NvxOption &option : Table()) {
    if (option.reset != nullptr) option.reset(&p->o);
  }
  std::vector<std::string> operands;
  if (!tool::ParseOptions(Rows(), own, p, &operands, error, c)) {
    *error = ForCommand(*error, c);
    return false;
  }
  for (const std::string &operand : operands) {
    if (c != "log") {
      *error = "unexpected argument " + operand + " for " + c + " (see nvx help " + c + ")";
      return false;
    }
    if (!p->o.logFile.empty()) {
      *error = "log reads one file (" + p->o.logFile + " and " + operand + " given)";
      return false;
    }
    p->o.logFile = operand;
  }
  if (p->o.pageLogins == 0) p->o.pageLogins = kDefaultPageLogins;
  return true;
}

// Secrets from the environment and the terminal, command by command; a chained command inherits what
// the one before it had, but for the new account password, which counts for its own command only.
bool CompleteCommands(std::vector<Options> *commands, std::string *error) {
  bool reloginSeen = false;
  for (size_t i = 0; i < commands->size(); ++i) {
    Options &c = (*commands)[i];
    if (i > 0) {
      const Options &before = (*commands)[i - 1];
      for (Secret Options::*member : {&Options::password, &Options::code, &Options::current, &Options::next}) {
        if (!(c.*member).given()) c.*member = before.*member;
      }
    }
    if (!CheckRequired(&c, c.command == "relogin" && !reloginSeen, error)) return false;
    reloginSeen |= c.command == "relogin";
  }
  return true;
}

}  // namespace

bool ParseCommandLine(int argc, char **argv, Invocation *inv, std::string *error, std::vector<std::string> *warnings) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  Parsing p;
  p.warnings = warnings;
  size_t at = 0;
  bool done = false;
  if (!ParseBeforeCommand(args, &at, &p, inv, &done, error)) return false;
  if (done) return true;
  // The commands, separated by '+'.
  for (;;) {
    bool help = false;
    if (!ParseCommand(args, &at, &p, &help, error)) return false;
    if (help) {
      inv->kind = Invocation::Kind::kHelp;
      inv->helpTopic = p.o.command;
      return true;
    }
    inv->commands.push_back(p.o);
    if (at >= args.size()) break;
    ++at;  // the '+'
  }
  if (inv->commands.size() > 1) {
    for (const Options &c : inv->commands) {
      if (!Chainable(c.command)) {
        *error = c.command + " does not chain (only prelogin, login, relogin, passwd and exit do)";
        return false;
      }
    }
  }
  return CompleteCommands(&inv->commands, error);
}

}  // namespace cli
