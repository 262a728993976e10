/*
 * Turns the argument vector into an Invocation: a request for help or the version, or a list of
 * Options with one entry per command of a '+' chain. ParseCommandLine takes the leading global
 * flags, then has ParseCommand fill one Options object that is carried from command to command and
 * copied into the list after each. Secrets from files, standard input and arguments are read
 * during that pass, in the order of the options. Once the whole line has parsed, CheckRequired
 * fills the remaining ones from the environment or a prompt. A failure returns false with its
 * message in *error.
 */
#include "cli.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "host_platform.h"

namespace cli {

namespace {

// Compared with a whole argument, so a '+' inside a word does not split the chain.
constexpr char kChain[] = "+";
// The reference transport's frame limit: the largest answer buffer worth passing.
constexpr int kMaxAnswerSize = 65537;

const char kExitCodes[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  refused by the server\n"
    "  2  usage error\n"
    "  3  communication failure\n"
    "  4  engine or plug-in failure\n"
    "  5  installation problem (engine, transport or configuration not found)\n";

const char kSecretsHelp[] =
    "Secrets never need the command line (where every user of the machine sees them):\n"
    "  --password-file FILE / --code-file FILE / ...  the first line of FILE ('-': standard input)\n"
    "  --password-stdin / --code-stdin / ...          a line of standard input (several: one line each,\n"
    "                                                 in the order the options are given)\n"
    "  NVX_PASSWORD, NVX_CODE, NVX_CERT_PASSWORD, NVX_NEW_CERT_PASSWORD, NVX_NEW_PASSWORD\n"
    "  a prompt without echo when standard input is a terminal\n"
    "  --password TEXT and the like still work, with a warning on standard error.\n";

const char kOverview[] =
    "usage: nvx [--json] COMMAND [OPTIONS] [+ COMMAND [OPTIONS]]...\n"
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
    "Each command takes the options of the one before it unless it gives its own.\n"
    "\n"
    "Global options: --json (one JSON object per export call, for scripts and monitoring), --verbose\n"
    "(the lines each call wrote into the day's log), -h/--help, --version.\n"
    "\n";

// The defaults 5000 and 1024 are plain text here. ParseCommand writes the fields only when the
// options are given, so this text has to be edited by hand when a default changes.
const char kLoginOptions[] =
    "  --server ADDRESS:PORT   the login server (required)\n"
    "  --account NAME          the account (required)\n"
    "  --password-file FILE, --password-stdin, NVX_PASSWORD, --password TEXT\n"
    "                          the account's login password (required; a prompt on a terminal)\n"
    "  --policy ID             the supplier policy (required; see nvx policies)\n"
    "  --timeout MS            connect and answer timeout (5000)\n"
    "  --answer-size BYTES     the answer buffer passed to the engine (1024)\n"
    "  --verbose               the lines each call wrote into the day's log\n"
    "  --json                  one JSON object per export call\n";

const char kCodeOptions[] =
    "  --code-file FILE, --code-stdin, NVX_CODE, NVX_CERT_PASSWORD, --code TEXT\n"
    "                          the typed or SMS code; for a certificate policy the certificate's\n"
    "                          password (required; a prompt on a terminal)\n";

// Both pointers refer to string literals, so the entries own nothing.
struct CommandHelp {
  const char *usage;
  const char *text;
};

// Besides the help texts, this map is the list of known commands: ParseCommandLine rejects a word
// that has no entry. A new command needs its entry here, its options in Accepts and, if it may
// follow '+', a place in Chainable.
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
      {"prelogin", {"nvx prelogin LOGIN-OPTIONS", "NVX_PreLogin: the server sends an SMS code.\n"}},
      {"login", {"nvx login LOGIN-OPTIONS CODE-OPTION", "NVX_Login with the code (or certificate password).\n"}},
      {"relogin",
       {"nvx relogin LOGIN-OPTIONS CODE-OPTION [--times N] [--new-password-file FILE]",
        "NVX_Login, then N NVX_ReLogin on the state it left (--times, 1). With a new password\n"
        "(--new-password-file FILE, --new-password-stdin, NVX_NEW_PASSWORD or --new-password TEXT) the\n"
        "account's password is then changed at the server (function 5002; the request is never shown)\n"
        "and one more NVX_ReLogin runs with it.\n"}},
      {"passwd",
       {"nvx passwd --policy ID CURRENT NEW",
        "NVX_ChangeSEpassword: changes a certificate's private-key password through the plug-in.\n"
        "  --policy ID             the certificate policy (required)\n"
        "  --current-file FILE, --current-stdin, NVX_CERT_PASSWORD, --current TEXT\n"
        "                          the current password (required; a prompt on a terminal)\n"
        "  --new-file FILE, --new-stdin, NVX_NEW_CERT_PASSWORD, --new TEXT\n"
        "                          the new password (required; a prompt on a terminal)\n"
        "  --verbose, --json\n"
        "Prints CHANGED or NOT_CHANGED (exit status 4) with the plug-in's or the engine's message.\n"}},
      {"exit",
       {"nvx ... + exit [+ COMMAND ...]",
        "NVX_ExitInstance: the active plug-in is released; the engine keeps its configuration for the\n"
        "commands after it.\n"}},
      {"doctor",
       {"nvx doctor [--server ADDRESS:PORT] [--timeout MS] [--json] [--verbose]",
        "Checks the installation exactly as the engine will see it, one line per check (ok, warn, fail,\n"
        "with a hint for each failure): the base folder the engine computes for nvx, Norvessa.ini\n"
        "(present, readable, GBK without a byte-order mark), each section with the rows the engine\n"
        "builds (read by the engine's own code), each policy's supplier, method and appId, the plug-in\n"
        "file at the path the engine loads, its eleven entry points and its GetSupplierInfo methods,\n"
        "the transport and the crypto library with their exports, and with --server the server.\n"
        "It never opens a plug-in session (no password is used). Exit status 0 only without a failure\n"
        "(5 otherwise).\n"}},
      {"log",
       {"nvx log [FILE | --today] [--follow] [--cid N] [--phase 1|2|9] [--result ok|refused|comm|failed]\n"
        "        [--html FILE] [--json]",
        "Reads a day's log of the engine (GBK, shown as UTF-8; today's file in nvx's NVXdll folder with\n"
        "--today or without FILE), groups its lines into exchanges (request, answer or communication\n"
        "error) and logins (the exchanges of one login call and its failure reports), and shows each\n"
        "record as numbered fields with their names. Credentials stay masked; one that an older log holds\n"
        "in the clear is shown masked. --cid, --phase and --result keep the logins that match.\n"
        "--follow prints the lines as they are written (until interrupted). --html FILE writes one\n"
        "self-contained page with a sequence diagram per login (host, engine, server, plug-in).\n"}},
      {"help", {"nvx help [COMMAND]", "Prints the usage of nvx or of one command.\n"}},
  };
  return kCommands;
}

// The commands that talk to the login server; CheckRequired asks them for server, account, policy
// and password, and HelpText adds the login options to their help.
bool IsFlow(const std::string &c) { return c == "prelogin" || c == "login" || c == "relogin"; }
bool Chainable(const std::string &c) { return IsFlow(c) || c == "passwd" || c == "exit"; }

// Accepts a whole decimal number within low..high and leaves *out untouched otherwise, so a
// default survives a bad value.
bool ReadInt(const std::string &text, int low, int high, int *out) {
  char *end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The empty check is needed because strtol stops at the terminator of an empty text too, which
  // would look like a valid 0. "70x" fails as the scan ends at the x. A number too large for long
  // comes back as the limit of long, which lies outside the ranges used here.
  if (text.empty() || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// The secrets of one command line: where each comes from, read in a fixed order.
class SecretReader {
 public:
  // The vector belongs to the caller and has to outlive the reader.
  explicit SecretReader(std::vector<std::string> *warnings) : warnings_(warnings) {}

  bool FromFile(const std::string &file, Secret *secret, std::string *error) {
    if (file == "-") return FromStdin(secret, error);
    // Binary mode leaves line endings as they are on every platform; the carriage return of a CRLF
    // file is removed below, so "abc\r\n" gives "abc".
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      *error = "cannot read the secret file " + file;
      return false;
    }
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    secret->source = SecretSource::kFile;
    secret->value = line;
    return true;
  }

  // Takes one line per call, so the order of the options decides which line goes where: with
  // --password-stdin --code-stdin the first line is the password and the second the code. '-' as a
  // secret file draws from the same sequence.
  bool FromStdin(Secret *secret, std::string *error) {
    std::string line;
    // Fails when nothing is left to read; a last line without a newline still counts.
    if (!std::getline(std::cin, line)) {
      *error = "standard input ended before every secret asked for with -stdin was read";
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    secret->source = SecretSource::kStdin;
    secret->value = line;
    return true;
  }

  void FromArgument(const std::string &option, const std::string &value, Secret *secret) {
    secret->source = SecretSource::kArgument;
    secret->value = value;
    // insert reports true the first time an option is seen, so a chain that repeats --password
    // warns once for it.
    if (warned_.insert(option).second) {
      warnings_->push_back("warning: " + option +
                           " puts the secret where every user of this machine can see it (the process list);"
                           " use " + option + "-file FILE, " + option + "-stdin, the environment or the prompt");
    }
  }

 private:
  std::vector<std::string> *warnings_;
  std::set<std::string> warned_;
};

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

// Ties an option's base name to the Options field it fills. The member pointer lets the suffix
// matching, the reading and the chain inheritance run over one table instead of naming each
// secret.
struct SecretOption {
  const char *name;  // --password, --code, ...
  Secret Options::*member;
};

// Names are compared whole, so --new and --new-password do not clash: --new-password-file loses
// its suffix and matches the second alone. A new secret needs a row here and its base name in
// Accepts.
const SecretOption kSecretOptions[] = {
    {"--password", &Options::password},         {"--code", &Options::code},
    {"--current", &Options::current},           {"--new", &Options::next},
    {"--new-password", &Options::newPassword},
};

// The options each command takes (beyond --json and --verbose).
bool Accepts(const std::string &command, const std::string &option) {
  // The options shared by the flow commands; they are also tolerated for passwd and exit below.
  static const std::set<std::string> kLogin = {"--server", "--account", "--password", "--policy", "--timeout",
                                               "--answer-size"};
  if (IsFlow(command) && kLogin.count(option)) return true;
  if ((command == "login" || command == "relogin") && option == "--code") return true;
  // These two stay with relogin; ParseCommandLine also resets their fields before each command, so
  // they do not travel down a chain.
  if (command == "relogin" && (option == "--times" || option == "--new-password")) return true;
  if (command == "passwd" && (option == "--policy" || option == "--current" || option == "--new")) return true;
  // A chain passes the options of one command to the next: a passwd or exit after a login keeps them.
  if ((command == "passwd" || command == "exit") && (kLogin.count(option) || option == "--code")) return true;
  if (command == "doctor" && (option == "--server" || option == "--timeout")) return true;
  if (command == "log" && (option == "--today" || option == "--follow" || option == "--html" ||
                           option == "--cid" || option == "--phase" || option == "--result")) {
    return true;
  }
  return false;
}

// Asked only after the -stdin forms have been handled, which take no value either.
bool TakesValue(const std::string &option) { return option != "--today" && option != "--follow"; }

// Reads one command and its options from argv[*at] up to the next "+" (*at is left after it and *chained
// set). A secret option -file/-stdin is named by its base option.
bool ParseCommand(int argc, char **argv, int *at, Options *o, bool *chained, bool *help, SecretReader *secrets,
                  std::string *error) {
  *chained = false;
  // The caller has already checked that this argument exists and names a known command.
  o->command = argv[(*at)++];
  const std::string &c = o->command;
  for (; *at < argc; ++*at) {
    std::string flag = argv[*at];
    // Stepping past the '+' leaves *at on the next command for the caller's next round. If nothing
    // follows, that round reports it.
    if (flag == kChain) {
      ++*at;
      *chained = true;
      return true;
    }
    // Help ends the parse at once: the arguments after it are not looked at, and the command is
    // not checked for required options.
    if (flag == "-h" || flag == "--help") {
      *help = true;
      return true;
    }
    if (flag == "--verbose") {
      o->verbose = true;
      continue;
    }
    if (flag == "--json") {
      o->json = true;
      continue;
    }
    // For log, a word that does not start with '-' is the file to read. This has to come before
    // Accepts, which knows options only and would reject it.
    if (c == "log" && flag.compare(0, 1, "-") != 0) {
      if (!o->logFile.empty()) {
        *error = "log reads one file (" + o->logFile + " and " + flag + " given)";
        return false;
      }
      o->logFile = flag;
      continue;
    }
    // --password-file FILE, --password-stdin and their likes.
    std::string base = flag;
    // Tells how the secret is supplied: as the next argument, as a file name, or on standard
    // input.
    enum { kValue, kFile, kStdin } form = kValue;
    for (const char *suffix : {"-file", "-stdin"}) {
      const std::string s = suffix;
      // The suffix counts only when what is left is a name in kSecretOptions. "--code-stdin"
      // leaves "--code" and becomes base --code with kStdin; "--html-file" leaves "--html", which
      // is no secret, so base keeps the full flag and Accepts refuses it.
      if (flag.size() > s.size() && flag.compare(flag.size() - s.size(), s.size(), s) == 0) {
        const std::string candidate = flag.substr(0, flag.size() - s.size());
        for (const SecretOption &so : kSecretOptions) {
          if (candidate == so.name) {
            base = candidate;
            form = s == "-file" ? kFile : kStdin;
          }
        }
      }
    }
    // Checked before anything is read, so an option the command does not take uses up no line of
    // standard input and opens no file.
    if (!Accepts(c, base)) {
      if (flag.compare(0, 1, "-") == 0) {
        *error = "unknown option " + flag + " for " + c + " (see nvx help " + c + ")";
      } else {
        *error = "unexpected argument " + flag + " for " + c + " (see nvx help " + c + ")";
      }
      return false;
    }
    if (form == kStdin) {
      for (const SecretOption &so : kSecretOptions) {
        if (base == so.name && !secrets->FromStdin(&(o->*so.member), error)) return false;
      }
      continue;
    }
    if (!TakesValue(flag)) {
      if (flag == "--today") o->today = true;
      if (flag == "--follow") o->follow = true;
      continue;
    }
    if (*at + 1 >= argc) {
      *error = flag + " needs a value (see nvx help " + c + ")";
      return false;
    }
    // The next argument is taken whatever it looks like: in "--account +" the plus is the account
    // and does not end the command.
    const std::string value = argv[++*at];
    bool ok = true;
    bool secret = false;
    // Runs through the table to find the field behind base. secret stays false for ordinary
    // options, which the chain of comparisons below handles.
    for (const SecretOption &so : kSecretOptions) {
      if (base != so.name) continue;
      secret = true;
      if (form == kFile) {
        if (!secrets->FromFile(value, &(o->*so.member), error)) return false;
      } else {
        secrets->FromArgument(so.name, value, &(o->*so.member));
      }
    }
    if (secret) {
      // An empty --new-password TEXT is refused through the general message at the end of the
      // loop. The source test confines this to the argument form, since value is a file name in
      // the other.
      if (base == "--new-password" && (o->newPassword.source == SecretSource::kArgument) && value.empty()) ok = false;
    } else if (flag == "--server") {
      // Split at the last colon, so an address may contain colons itself: "[::1]:7001" gives
      // "[::1]" and 7001. ":7001" fails because the address would be empty, and a port has to lie
      // within 1..65535.
      const size_t colon = value.rfind(':');
      ok = colon != std::string::npos && colon > 0 && ReadInt(value.substr(colon + 1), 1, 65535, &o->port);
      o->address = ok ? value.substr(0, colon) : "";
      // Set with the address, so that a command for which --server is optional can tell that it
      // was given.
      o->checkServer = ok;
      if (!ok) {
        *error = "bad value for --server: '" + value + "' (expected ADDRESS:PORT, for example 127.0.0.1:7001)";
        return false;
      }
    } else if (flag == "--account") {
      o->account = value;
    } else if (flag == "--policy") {
      ok = ReadInt(value, -1000000, 1000000, &o->policy);
      // Kept as a flag of its own because 0 and negative numbers are accepted as policy IDs, which
      // leaves no number free to mean "not given".
      o->policyGiven = ok;
    } else if (flag == "--timeout") {
      ok = ReadInt(value, 1, 3600000, &o->timeoutMs);
    } else if (flag == "--answer-size") {
      ok = ReadInt(value, 2, kMaxAnswerSize, &o->answerSize);
    } else if (flag == "--times") {
      // 0 is accepted here, unlike for the timeout and the answer size.
      ok = ReadInt(value, 0, 1000000, &o->times);
    } else if (flag == "--html") {
      o->htmlFile = value;
    } else if (flag == "--cid") {
      o->cidFilter = value;
    } else if (flag == "--phase") {
      ok = value == "1" || value == "2" || value == "9";
      o->phaseFilter = ok ? std::atoi(value.c_str()) : 0;
    } else if (flag == "--result") {
      ok = value == "ok" || value == "refused" || value == "comm" || value == "failed";
      o->resultFilter = value;
    }
    // The message quotes the value. The one secret that can arrive here with ok false is an empty
    // --new-password, so no secret text ends up in the message.
    if (!ok) {
      *error = "bad value for " + flag + ": '" + value + "' (see nvx help " + c + ")";
      return false;
    }
  }
  return true;
}

// The required options of a command, secrets completed from the environment or the terminal.
bool CheckRequired(Options *o, std::string *error) {
  const std::string &c = o->command;
  if (IsFlow(c)) {
    // Missing options are collected so that one message names them all, as in "login needs
    // --server --policy". They are tested before the secrets, so nobody types a password for a
    // command that is then refused.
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
    // prelogin is left out because it takes no code: it is the call that has one sent.
    if (c != "prelogin" && !Complete(&o->code, {"NVX_CODE", "NVX_CERT_PASSWORD"}, "code (or certificate password)")) {
      *error = c + " needs a code (for a certificate policy the certificate's password): --code-file FILE,"
                   " --code-stdin, NVX_CODE or NVX_CERT_PASSWORD (or a terminal to ask on)";
      return false;
    }
    // The empty prompt makes this secret optional, and the result is ignored for that reason:
    // without a new password relogin runs its plain form. The variable is looked up for each
    // relogin of a chain that has none from its own options.
    if (c == "relogin" && !o->newPassword.given()) Complete(&o->newPassword, {"NVX_NEW_PASSWORD"}, "");
  }
  if (c == "passwd") {
    if (!o->policyGiven) {
      *error = "passwd needs --policy (see nvx help passwd)";
      return false;
    }
    // The code of an earlier login in the chain is not used as the current password.
    // NVX_CERT_PASSWORD can serve both, since login looks at it after NVX_CODE.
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
  // Tested after the parse, because the file and --today may come in either order.
  if (c == "log" && o->today && !o->logFile.empty()) {
    *error = "log reads FILE or --today, not both";
    return false;
  }
  return true;
}

}  // namespace

// An empty topic gives the general text with the notes on secrets and the exit statuses. An
// unknown topic returns false and leaves *text as it was, which ParseCommandLine uses to validate
// a topic.
bool HelpText(const std::string &topic, std::string *text) {
  if (topic.empty()) {
    *text = std::string(kOverview) + kSecretsHelp + "\n" + kExitCodes;
    return true;
  }
  const auto it = Commands().find(topic);
  if (it == Commands().end()) return false;
  *text = std::string("usage: ") + it->second.usage + "\n\n" + it->second.text;
  if (IsFlow(topic)) {
    *text += std::string("\nLOGIN-OPTIONS:\n") + kLoginOptions;
    if (topic != "prelogin") *text += std::string("CODE-OPTION:\n") + kCodeOptions;
  }
  if (topic != "help") *text += std::string("\n") + kExitCodes;
  return true;
}

// On false, inv may already hold commands parsed before the failure, so a caller must not run it.
// Warnings are added as arguments are parsed and can be present whether or not the parse succeeds.
bool ParseCommandLine(int argc, char **argv, Invocation *inv, std::string *error, std::vector<std::string> *warnings) {
  int at = 1;
  bool json = false;
  bool verbose = false;
  // Takes the global flags in front of the command. The first other word ends the loop; if it is
  // an unknown option, it is reported as such further down.
  for (; at < argc; ++at) {
    const std::string a = argv[at];
    if (a == "-h" || a == "--help") {
      inv->kind = Invocation::Kind::kHelp;
      return true;
    }
    if (a == "--version") {
      inv->kind = Invocation::Kind::kVersion;
      return true;
    }
    if (a == "--json") {
      json = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      break;
    }
  }
  if (at >= argc) {
    *error = "no command (see nvx --help)";
    return false;
  }
  // Handled before the command loop, so help takes no options and cannot be part of a chain.
  if (std::string(argv[at]) == "help") {
    inv->kind = Invocation::Kind::kHelp;
    if (at + 1 < argc) inv->helpTopic = argv[at + 1];
    if (at + 2 < argc) {
      *error = "help takes one command";
      return false;
    }
    std::string text;
    // Called for its result alone, to reject an unknown topic here; the text is discarded and just
    // the topic is passed on.
    if (!HelpText(inv->helpTopic, &text)) {
      *error = "unknown command " + inv->helpTopic + " (see nvx --help)";
      return false;
    }
    return true;
  }

  // One reader serves the whole line, which is what limits the warnings to one per option across a
  // chain.
  SecretReader secrets(warnings);
  // Declared outside the loop on purpose: each command starts with the values the one before it
  // left. Hence --json in "login --json + exit" covers both commands, while in "login + exit
  // --json" it covers exit alone.
  Options o;
  o.json = json;
  o.verbose = verbose;
  bool chained = false;
  do {
    // These two must not carry over: after "relogin --times 3 + relogin" the second relogin runs
    // once, and a password change asked for on one command is not repeated by the next.
    o.times = 1;
    o.newPassword = Secret();
    // Catches a '+' at the end, two in a row, and one at the very start.
    if (at >= argc || std::string(argv[at]) == kChain) {
      *error = "no command after +";
      return false;
    }
    const std::string c = argv[at];
    // help has an entry in the map for its own text, so it has to be excluded by name.
    if (Commands().count(c) == 0 || c == "help") {
      *error = c.compare(0, 1, "-") == 0 ? "unknown option " + c + " (see nvx --help)"
                                          : "unknown command " + c + " (see nvx --help)";
      return false;
    }
    bool help = false;
    if (!ParseCommand(argc, argv, &at, &o, &chained, &help, &secrets, error)) return false;
    // Help anywhere in a chain turns the whole invocation into help for that command. Commands
    // parsed before it stay in the list, so kind has to be looked at first.
    if (help) {
      inv->kind = Invocation::Kind::kHelp;
      inv->helpTopic = c;
      return true;
    }
    // Stores a copy, so what later commands change in o does not reach this entry.
    inv->commands.push_back(o);
  } while (chained);

  // A command that does not chain is fine on its own, so the test needs the full count. It runs
  // before the completion below, so "doctor + login" fails without a prompt.
  if (inv->commands.size() > 1) {
    for (const Options &c : inv->commands) {
      if (!Chainable(c.command)) {
        *error = c.command + " does not chain (only prelogin, login, relogin, passwd and exit do)";
        return false;
      }
    }
  }
  // Secrets from the environment and the terminal, command by command; a chained command inherits what
  // the one before it had.
  for (size_t i = 0; i < inv->commands.size(); ++i) {
    Options &c = inv->commands[i];
    if (i > 0) {
      const Options &before = inv->commands[i - 1];
      for (const SecretOption &so : kSecretOptions) {
        // Secrets from options already travelled with o during the parse; this passes on those
        // found in the environment or typed at a prompt. A secret the command has already is kept,
        // and the new password stays with its own relogin.
        if (!(c.*so.member).given() && so.member != &Options::newPassword) c.*so.member = before.*so.member;
      }
    }
    // Comes after the inheritance, since it would otherwise prompt for secrets the previous
    // command can supply.
    if (!CheckRequired(&c, error)) return false;
  }
  return true;
}

}  // namespace cli
