// The commands that call the engine: version, init, policies, and the chain of login flows, password
// changes (password_change.h) and exits on one engine. Each returns its exit code (cli::ExitCode).
#ifndef NVX_TOOLS_ENGINE_COMMANDS_H
#define NVX_TOOLS_ENGINE_COMMANDS_H

#include <string>
#include <vector>

#include "cli.h"

namespace host {

// Loads the engine, the transport and the crypto library beside nvx; false with what is missing (the
// file and the folder searched) in *error.
bool LoadEngine(std::string *error);

// nvx --version: nvx's version and the engine's.
int PrintVersions(bool json);

int RunVersion(const cli::Options &o);
int RunInit(const cli::Options &o);
int RunPolicies(const cli::Options &o);
int RunChain(const std::vector<cli::Options> &commands);

}  // namespace host

#endif  // NVX_TOOLS_ENGINE_COMMANDS_H
