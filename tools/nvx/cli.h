// nvx's command line: the commands, the table of their options (from which parsing, the help and the
// README's option table follow), the table of exit codes, and the checks made before anything is loaded
// (unknown command or option, missing or bad values, required options).
#ifndef NVX_TOOLS_CLI_H
#define NVX_TOOLS_CLI_H

#include <string>
#include <vector>

#include "tool_conventions.h"

namespace cli {

// Exit codes, one per kind of outcome; their meanings are the table ExitCodes().
enum ExitCode {
  kExitOk = 0,
  kExitRefused = 1,
  kExitUsage = tool::kExitUsageError,
  kExitComm = 3,
  kExitEngine = 4,
  kExitInstallation = 5,
  kExitFile = 6,
};

// The exit codes with their meanings: printed by the help, stated by the README.
const std::vector<tool::ExitCodeRow> &ExitCodes();

// Where a secret comes from: given on the command line (visible to other users), a file, standard
// input, an environment variable, or the terminal.
enum class SecretSource { kNone, kArgument, kFile, kStdin, kEnvironment, kPrompt };

struct Secret {
  SecretSource source = SecretSource::kNone;
  std::string value;
  bool given() const { return source != SecretSource::kNone; }
};

struct Options {
  std::string command;
  std::string address;
  int port = 0;
  std::string account;
  Secret password;     // the account's login password
  Secret code;         // the typed or SMS code, or a certificate policy's certificate password
  int policy = 0;
  bool policyGiven = false;
  int timeoutMs = 5000;
  int answerSize = 1024;
  int times = 1;
  Secret newPassword;  // relogin: the account's new login password
  Secret current;      // passwd: the certificate's current password
  Secret next;         // passwd: its new password
  bool verbose = false;
  bool json = false;
  // doctor
  bool checkServer = false;
  // log
  std::string logFile;
  bool today = false;
  bool follow = false;
  std::string htmlFile;
  std::string cidFilter;
  int phaseFilter = 0;
  std::string resultFilter;
  int pageLogins = 0;  // --max-logins of the page and of --json (0: the default)
  // doctor --host-folder: the folder of the host whose installation is checked ("" for nvx's own)
  std::string hostFolder;
};

// What the command line asks for.
struct Invocation {
  enum class Kind { kRun, kHelp, kVersion } kind = Kind::kRun;
  std::string helpTopic;          // kHelp: a command, or empty for the overview
  std::vector<Options> commands;  // kRun: one command, or a chain
  bool json = false;              // --json before the command (kVersion: the versions as JSON)
};

// Reads the command line; false with the reason in *error (exit kExitUsage). Secrets named by the
// command line are read here (files, standard input, environment, the terminal), before anything is
// loaded; *warnings receives the warnings to show (a secret given on the command line).
bool ParseCommandLine(int argc, char **argv, Invocation *invocation, std::string *error,
                      std::vector<std::string> *warnings);

// The help text of a command ("" for the overview); false when there is no such command.
bool HelpText(const std::string &topic, std::string *text);

// The README's tables, made from the same rows as the parsing and the help: the options (option,
// commands, meaning) and the exit codes (exit status, meaning), in Markdown.
std::string OptionTableMarkdown();
std::string ExitCodeTableMarkdown();
// The environment variables the secret options read.
std::vector<std::string> SecretVariables();

}  // namespace cli

#endif  // NVX_TOOLS_CLI_H
