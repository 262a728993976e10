// Whole certificate logins through the built engine against an nvx-sim that the checker starts on the
// PKI given with --pki: modes 0, 1 and 2, with an upload and a download, short and full re-logins, a
// password change followed by a login with the new password and a refusal of the old one, and a
// download of a certificate of another CA that the plug-in must refuse. Each sequence runs in a host
// folder of its own (the engine, the transport and the crypto library, a copy of this program,
// NVXdll/Norvessa.ini and a copy of the plug-in's folder), as a child process. What the PKI cannot
// serve is reported as skipped with the reason.
#ifndef NVX_TOOLS_PLUGIN_CHECK_LOGIN_CHECKS_H
#define NVX_TOOLS_PLUGIN_CHECK_LOGIN_CHECKS_H

#include <functional>
#include <string>
#include <vector>

#include "loading_checks.h"
#include "report.h"

namespace plugincheck {

struct LoginSetup {
  std::string pki;     // the simulator's folder, as nvx-pki makes it
  std::string client;  // the client's name in pki/clients; empty: the only one there
  std::string sim;     // nvx-sim; empty: looked for beside this program
  std::string server;  // HOST:PORT of a running nvx-sim (started with WriteAccounts' file); empty: start one
  std::string modes = "012";  // the security modes to log in with
  PluginPaths paths;
  std::string password;  // the certificate password (handed to each child on its standard input)
  std::vector<std::string> preload;
  int timeoutSeconds = 10;
  std::string work;  // the checker's work folder
  std::string self;  // this program
  // What the entry-point checks found the plug-in refuses to do ("" when it does it), as the reason
  // of the logins that need it.
  std::string noSigning;
  std::string noUpload;
  std::string noEnvelope;
};

void RunLoginChecks(const LoginSetup &setup, Report *report,
                    const std::function<void(const std::string &)> &progress);

// Writes the simulator's accounts file that the logins use, for the client of the PKI folder pki
// (clientGiven, or the only one there). False with *why when there is no such client or no file.
bool WriteAccounts(const std::string &file, const std::string &pki, const std::string &clientGiven,
                   std::string *why);

// Child side: runs the steps of a sequence ("m1d,m1,pw", see login_checks.cpp) against the simulator at
// address:port through the engine beside this program; one result line per step.
int RunLoginSequence(const std::string &steps, const std::string &address, int port, const std::string &password,
                     const std::vector<std::string> &preload);

}  // namespace plugincheck

#endif  // NVX_TOOLS_PLUGIN_CHECK_LOGIN_CHECKS_H
