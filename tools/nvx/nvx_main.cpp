// nvx: the command-line host. It loads the engine, the reference transport and the crypto library from
// its own folder at run time, as a real host does, and runs one export call or one login flow per
// command (see nvx --help and README.md); doctor checks an installation and log reads the engine's log.
// This file only dispatches: the command line is cli.cpp, the engine's commands engine_commands.cpp,
// doctor.cpp and log_command.cpp the two tools beside them.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "doctor.h"
#include "engine_commands.h"
#include "log_command.h"

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 4096);
  cli::Invocation invocation;
  std::string error;
  std::vector<std::string> warnings;
  const bool parsed = cli::ParseCommandLine(argc, argv, &invocation, &error, &warnings);
  for (const std::string &w : warnings) std::fprintf(stderr, "nvx: %s\n", w.c_str());
  if (!parsed) {
    std::fprintf(stderr, "nvx: %s\n", error.c_str());
    return cli::kExitUsage;
  }
  if (invocation.kind == cli::Invocation::Kind::kHelp) {
    std::string text;
    cli::HelpText(invocation.helpTopic, &text);
    std::fputs(text.c_str(), stdout);
    return cli::kExitOk;
  }
  if (invocation.kind == cli::Invocation::Kind::kVersion) return host::PrintVersions(invocation.json);

  const cli::Options &first = invocation.commands.front();
  if (first.command == "doctor") return host::RunDoctor(first);
  if (first.command == "log") return host::RunLog(first);

  if (!host::LoadEngine(&error)) {
    std::fprintf(stderr, "nvx: %s\n", error.c_str());
    return cli::kExitInstallation;
  }
  if (first.command == "version") return host::RunVersion(first);
  if (first.command == "init") return host::RunInit(first);
  if (first.command == "policies") return host::RunPolicies(first);
  return host::RunChain(invocation.commands);
}
