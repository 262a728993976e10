// What the handlers of the certificate method, the transfers and the password change share: the console
// line of each answer and the account lock.
#ifndef NVX_SIM_ANSWERS_H
#define NVX_SIM_ANSWERS_H

#include <string>

#include "dispatch.h"

namespace sim {

// Prints "<function>[-<phase>] <account> <status> <text>" for answer and returns it.
Record Reported(ServerState &state, const Record &request, Record answer);
// The refusal, printed.
Record Refused(ServerState &state, const Record &request, Reason reason, const std::string &text);
// A failed attempt of account (it counts towards the lock), printed. The caller holds account.mutex.
Record FailedAttempt(ServerState &state, Account &account, const Record &request, Reason reason,
                     const std::string &text);
// True while account is locked, with the refusal's text. The caller holds account.mutex.
bool LockedOut(const Account &account, std::string *text);

// A decimal number of at most digits digits, or -1 when text is anything else.
int ReadCount(const std::string &text, size_t digits);

}  // namespace sim

#endif  // NVX_SIM_ANSWERS_H
