/*
 * Serves the login function 5001: Handle5001 checks the phase, picks the method and passes the
 * request to that method's handler. The typed-code and SMS handlers here go through Authenticate,
 * which leaves the account's mutex held until the handler returns, so that checks and changes to
 * the account are one step. A wrong password, code or token goes through Fail to CountFailure,
 * which may lock the account; a completed login ends in AcceptLogin or ReLogin, with a token in
 * the answer.
 */
#include "function_5001.h"

#include "dispatch.h"
#include "secrets.h"

namespace sim {

namespace {

// A small decimal number of at most three digits, or 0.
int SmallNumber(const std::string &text) {
  // 0 doubles as the mark of bad text, as no login method is numbered 0: "12a" and "1234" both
  // give 0. Three digits keep n at 999 or less.
  if (text.empty() || text.size() > 3) return 0;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string Shown(const std::string &text) { return text.substr(0, 32); }

// Prints "5001-<phase> <account> <status> <text>" for answer and returns it.
Record Logged(ServerState &state, const Record &request, Record answer) {
  const std::string &status = answer.Get(field::kStatus);
  if (!state.sayAccepted && status == "Y") return answer;
  const std::string &phase = request.Get(field::kPhase);
  const std::string &account = request.Get(field::kAccount);
  const std::string &text = answer.Get(field::kReasonText);
  std::string line;
  // "5001-" and three spaces make 8; phase and account, cut to 32 bytes each, make at most 64.
  line.reserve(8 + 64 + status.size() + text.size());
  line.append("5001-").append(phase, 0, 32).append(" ").append(account, 0, 32);
  line.append(" ").append(status).append(" ").append(text);
  state.Say(std::move(line));
  return answer;
}

Record Refuse(ServerState &state, const Record &request, Reason reason, const std::string &text) {
  return Logged(state, request, Answer(request, reason, text));
}

// The failure that reaches the limit still gets its own reason; a later request is the first to be
// told that the account is locked.
Record Fail(ServerState &state, Account &account, const Record &request, Reason reason, const std::string &text) {
  CountFailure(state, account);
  return Refuse(state, request, reason, text);
}

// The account of the request, when it exists, is not locked and the password matches; otherwise null
// and the refusal in *refusal. The account's mutex is held in *held either way (the lock check, the
// password check and what the handler does after them are one step).
Account *Authenticate(ServerState &state, const Record &request, std::unique_lock<std::mutex> *held,
                      Record *refusal) {
  Account *account = state.accounts.Find(request.Get(field::kAccount));
  if (account == nullptr) {
    *refusal = Refuse(state, request, kWrongCredentials, "wrong account or password");
    return nullptr;
  }
  *held = std::unique_lock<std::mutex>(account->mutex);
  const auto now = Clock::now();
  // Checked before the password, so tries during a lock are neither compared nor counted and do
  // not lengthen it.
  if (now < account->lockedUntil) {
    // The cast cuts fractions, so 1 is added: 4.2 s left reads as 5, and the text never says 0.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(account->lockedUntil - now).count() + 1;
    *refusal = Refuse(state, request, kAccountLocked, "account locked, try again in " + std::to_string(left) + " s");
    return nullptr;
  }
  if (!SameSecret(request.Get(field::kPassword), account->password)) {
    *refusal = Fail(state, *account, request, kWrongCredentials, "wrong account or password");
    return nullptr;
  }
  // A right password does not clear account.failures, so wrong codes sent with it still add up to
  // a lock.
  return account;
}

// Counts an SMS pre-login of account in the rate window; false with the refusal's text when the window's
// pre-logins are used up.
bool TakePreLogin(ServerState &state, Account &account, Clock::time_point now, std::string *text) {
  const auto window = state.limits.preLoginWindow;
  while (!account.preLogins.empty() && now - account.preLogins.front() >= window) account.preLogins.pop_front();
  if (static_cast<int>(account.preLogins.size()) < state.limits.preLoginLimit) {
    account.preLogins.push_back(now);
    return true;
  }
  // The oldest entry is the next to free a place. With a limit of 3 and a window of 60 s,
  // pre-logins at 0, 10 and 20 s make one at 45 s wait 0 + 60 - 45 = 15, shown as 16.
  const auto left =
      std::chrono::duration_cast<std::chrono::seconds>(account.preLogins.front() + window - now).count() + 1;
  *text = "too many SMS requests, try again in " + std::to_string(left) + " s";
  return false;
}

Record AcceptLogin(ServerState &state, Account &account, const Record &request, int method) {
  account.failures = 0;
  // The account holds one token, so a new login by either method here ends the previous one. The
  // code is stored beside it because ReLogin asks for the same code again, even an SMS code
  // already used up.
  account.token = NewToken();
  account.tokenCode = request.Get(field::kCode);
  account.tokenMethod = method;
  account.tokenExpiry = Clock::now() + state.limits.tokenValidity;
  Record answer = Answer(request, kAccepted, "login accepted");
  answer.Set(field::kAnswerToken, account.token);
  return Logged(state, request, answer);
}

// Phase 9 of methods 1 and 3: the token of the last accepted login, for the same method and code.
Record ReLogin(ServerState &state, Account &account, const Record &request, int method) {
  // The empty-token test keeps an account that has no token yet from matching an empty field 22.
  const bool valid = !account.token.empty() && Clock::now() < account.tokenExpiry && account.tokenMethod == method &&
                     SameSecret(request.Get(field::kToken), account.token) &&
                     SameSecret(request.Get(field::kCode), account.tokenCode);
  if (!valid) return Fail(state, account, request, kTokenRefused, "re-login refused: token wrong or expired");
  account.failures = 0;
  Record answer = Answer(request, kAccepted, "re-login accepted");
  // The same token goes back and its expiry is not moved, so re-logins do not stretch the time
  // granted by the full login.
  answer.Set(field::kAnswerToken, account.token);
  return Logged(state, request, answer);
}

}  // namespace

void CountFailure(ServerState &state, Account &account) {
  // Needs the account's mutex, which the callers here hold. With lockAfter at 3, two failures
  // return and the third locks; the count restarts at 0, so three tries are open again after the
  // lock.
  if (++account.failures < state.limits.lockAfter) return;
  account.failures = 0;
  account.lockedUntil = Clock::now() + state.limits.lockFor;
  ++state.counters.locks;
  state.Say("account " + account.name + " locked for " + std::to_string(state.limits.lockFor.count()) + " s");
}

Record Handle5001(ServerState &state, ConnectionState &connection, const Record &request) {
  const std::string &phaseText = request.Get(field::kPhase);
  const int phase = SmallNumber(phaseText);
  if (phase != kPhasePrepare && phase != kPhaseLogin && phase != kPhaseReLogin) {
    return Refuse(state, request, kBadRequest, "unknown phase '" + Shown(phaseText) + "'");
  }
  // A claimed connection keeps to its method, whatever field 19 says.
  const int method = connection.claimedMethod != 0 ? connection.claimedMethod : SmallNumber(request.Get(field::kMethod));
  const LoginMethodHandler handler = FindLoginMethod(method);
  if (handler == nullptr) {
    return Refuse(state, request, kMethodNotOffered, "login method '" + Shown(request.Get(field::kMethod)) + "' not offered");
  }
  return handler(state, connection, request, phase);
}

Record HandleCodeLogin(ServerState &state, ConnectionState &, const Record &request, int phase) {
  if (phase == kPhasePrepare) return Refuse(state, request, kMethodNotOffered, "no SMS code for the typed-code method");
  Record refusal;
  std::unique_lock<std::mutex> held;
  Account *account = Authenticate(state, request, &held, &refusal);
  if (account == nullptr) return refusal;
  if (phase == kPhaseReLogin) return ReLogin(state, *account, request, 1);
  // Without the empty test, an account that has no typed code could be matched by an empty field
  // 18.
  if (account->typedCode.empty() || !SameSecret(request.Get(field::kCode), account->typedCode)) {
    return Fail(state, *account, request, kWrongCode, "wrong code");
  }
  return AcceptLogin(state, *account, request, 1);
}

Record HandleSmsLogin(ServerState &state, ConnectionState &, const Record &request, int phase) {
  Record refusal;
  std::unique_lock<std::mutex> held;
  Account *account = Authenticate(state, request, &held, &refusal);
  if (account == nullptr) return refusal;
  // Read after Authenticate, which may have waited for the mutex; the rate window, the new expiry
  // and the expiry check all use this one time.
  const auto now = Clock::now();

  if (phase == kPhasePrepare) {
    if (account->phone.empty()) return Refuse(state, request, kMethodNotOffered, "no phone number for SMS codes");
    // The failure count stays (a new code must not reopen the guessing), and SMS are rate-limited.
    std::string wait;
    // Comes before the new code is made, so a refused request leaves the earlier code usable.
    if (!TakePreLogin(state, *account, now, &wait)) return Refuse(state, request, kTooManyPreLogins, wait);
    account->smsCode = NewSmsCode();
    account->smsExpiry = now + state.limits.codeValidity;
    state.SendSms(*account, account->smsCode);
    Record answer = Answer(request, kAccepted, "code sent");
    answer.Set(field::kSmsPhone, MaskPhone(account->phone));
    answer.Set(field::kSmsValidity, std::to_string(state.limits.codeValidity.count()));
    return Logged(state, request, answer);
  }
  if (phase == kPhaseReLogin) return ReLogin(state, *account, request, 3);

  if (account->smsCode.empty() || now >= account->smsExpiry) {
    account->smsCode.clear();
    return Fail(state, *account, request, kNoValidCode, "no valid SMS code: ask for a new one");
  }
  // A wrong code leaves the stored one in place, so the client can try again until it expires or
  // the account locks.
  if (!SameSecret(request.Get(field::kCode), account->smsCode)) {
    return Fail(state, *account, request, kWrongCode, "wrong code");
  }
  account->smsCode.clear();  // a code logs in once
  return AcceptLogin(state, *account, request, 3);
}

}  // namespace sim
