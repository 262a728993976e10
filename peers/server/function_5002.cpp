/*
 * Changes an account's password after checking the account, its lock and the current password, in
 * that order. The mutex is held from the lock check to the change, so a second request waiting on
 * it is checked against the password the first one set.
 */
#include "function_5002.h"

#include "answers.h"
#include "secrets.h"

namespace sim {

Record Handle5002(ServerState &state, ConnectionState &, const Record &request) {
  Account *account = state.accounts.Find(request.Get(field::kAccount));
  if (account == nullptr) return Refused(state, request, kWrongCredentials, "wrong account or password");
  std::lock_guard<std::mutex> held(account->mutex);
  std::string locked;
  if (LockedOut(*account, &locked)) return Refused(state, request, kAccountLocked, locked);
  if (!SameSecret(request.Get(field::kPassword), account->password)) {
    return FailedAttempt(state, *account, request, kWrongCredentials, "wrong account or password");
  }
  const std::string &next = request.Get(field::kNewPassword);
  // Tested after the current password, so this reason is given only to a client that knows it.
  if (next.empty()) return Refused(state, request, kBadRequest, "no new password in field 8");
  // The failure count stays: a right password alone must not reopen the guessing of codes.
  account->password = next;
  return Reported(state, request, Answer(request, kAccepted, "password changed"));
}

}  // namespace sim
