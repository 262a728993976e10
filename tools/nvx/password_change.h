// The password changes nvx makes: a certificate's private-key password through the engine
// (NVX_ChangeSEpassword, the passwd command) and the account's login password at the server (the host's
// own function 5002, at the end of relogin --new-password). Each prints its call and returns its exit code.
#ifndef NVX_TOOLS_PASSWORD_CHANGE_H
#define NVX_TOOLS_PASSWORD_CHANGE_H

#include <vector>

#include "cli.h"
#include "day_log.h"
#include "host_library.h"

namespace host {

// NVX_ChangeSEpassword with --policy, the current and the new password: 0 when changed, else 4 (5 when
// unconfigured, the policy not being in the configuration).
int ChangeCertificatePassword(const Engine &engine, DayLog *log, const cli::Options &o, bool unconfigured);

// Function 5002 on the login connection cid: the account's password becomes o.newPassword. The request
// carries both passwords and is never shown. response (the answer buffer, o.answerSize bytes) is reused.
int ChangeAccountPassword(const Transport &transport, intptr_t endpoint, intptr_t cid, const cli::Options &o,
                          int serial, std::vector<char> *response);

}  // namespace host

#endif  // NVX_TOOLS_PASSWORD_CHANGE_H
