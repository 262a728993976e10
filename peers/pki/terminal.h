// Reading a secret from the terminal that nvx-pki runs in, without echoing it.
#ifndef NVX_PEERS_PKI_TERMINAL_H
#define NVX_PEERS_PKI_TERMINAL_H

#include <string>

namespace nvx::pki {

// True when standard input is a terminal (a prompt can be answered).
bool StdinIsTerminal();

// Writes prompt to standard error, reads one line from standard input with echo off, and returns it
// without its line end. False at the end of input.
bool PromptHidden(const char *prompt, std::string *line);

}  // namespace nvx::pki

#endif  // NVX_PEERS_PKI_TERMINAL_H
