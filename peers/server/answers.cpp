#include "answers.h"

#include "function_5001.h"

namespace sim {

namespace {
std::string Shown(const std::string &text) { return text.substr(0, 32); }
}  // namespace

Record Reported(ServerState &state, const Record &request, Record answer) {
  if (!state.sayAccepted && answer.Get(field::kStatus) == "Y") return answer;
  const std::string &phase = request.Get(field::kPhase);
  state.Say(Shown(request.Get(field::kFunction)) + (phase.empty() ? "" : "-" + Shown(phase)) + " " +
            Shown(request.Get(field::kAccount)) + " " + answer.Get(field::kStatus) + " " +
            answer.Get(field::kReasonText));
  return answer;
}

Record Refused(ServerState &state, const Record &request, Reason reason, const std::string &text) {
  return Reported(state, request, Answer(request, reason, text));
}

Record FailedAttempt(ServerState &state, Account &account, const Record &request, Reason reason,
                     const std::string &text) {
  CountFailure(state, account);
  return Refused(state, request, reason, text);
}

bool LockedOut(const Account &account, std::string *text) {
  const auto now = Clock::now();
  if (now >= account.lockedUntil) return false;
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(account.lockedUntil - now).count() + 1;
  *text = "account locked, try again in " + std::to_string(left) + " s";
  return true;
}

int ReadCount(const std::string &text, size_t digits) {
  if (text.empty() || text.size() > digits) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace sim
