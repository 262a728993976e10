// Re-encrypting the client's private key under a new password without ever losing it: the new key file
// is written beside the old one, checked to open with the new password and to match the certificate,
// and only then renamed over the old one (atomic). A failure or a crash at any point leaves either the
// old file or the new one in place, each complete.
#ifndef NVX_PEERS_SUPPLIER_PASSWORD_CHANGE_H
#define NVX_PEERS_SUPPLIER_PASSWORD_CHANGE_H

#include <string>

namespace nvx::refca {

// Changes the key file of the open session from current to next. False with *why set on failure.
bool ChangeKeyPassword(const char *current, const char *next, std::string *why);

// Test seam: the steps of a change, and what goes wrong at one of them.
enum class ChangeStep { kNone, kWrite, kCheck, kReplace };
enum class ChangeFault {
  kFail,   // the step fails (a half-written file, a check that does not pass, a rename refused)
  kCrash,  // the process stops right after the step: nothing after it runs, not even the clean-up
};
// Every later change meets the fault at step (kNone: no fault).
void SetPasswordChangeFault(ChangeStep step, ChangeFault fault);

}  // namespace nvx::refca

#endif  // NVX_PEERS_SUPPLIER_PASSWORD_CHANGE_H
