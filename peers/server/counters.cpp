/*
 * Sorts each answer by its reason field into counters, and reads them back as totals, a line of
 * changes or a full report. CountAnswer adds without a lock, so Now, Summary and Report, which
 * only load, do not see one single instant while other threads count. Summary relies on the caller
 * to keep the previous Totals from one call to the next.
 */
#include "counters.h"

#include "dispatch.h"

namespace sim {

// The slot is picked on a thread's first call and kept for the thread's life. With 16 slots the
// 17th thread gets 16 % 16 = 0 and shares the first one's; the sum stays right because each slot
// is atomic.
int SpreadCounter::MySlot() {
  static std::atomic<int> next{0};
  thread_local const int slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

namespace {

const char *ReasonName(int reason) {
  switch (reason) {
    case kBadRequest: return "bad request";
    case kUnknownFunction: return "unknown function";
    case kWrongCredentials: return "wrong account or password";
    case kWrongCode: return "wrong code";
    case kNoValidCode: return "no valid SMS code";
    case kAccountLocked: return "account locked";
    case kTokenRefused: return "re-login refused";
    case kMethodNotOffered: return "login method not offered";
    case kCertificateRefused: return "client certificate refused";
    case kSignatureRefused: return "signature or envelope refused";
    case kOutOfOrder: return "out of order";
    case kTooManyPreLogins: return "too many SMS requests";
    default: return "other";
  }
}

std::string Line(const std::string &name, unsigned long long value) {
  return "  " + name + ": " + std::to_string(value) + "\n";
}

}  // namespace

void Counters::CountAnswer(const Record &request, const Record &answer) {
  const std::string &reason = answer.Get(field::kReason);
  // -1 stands for a reason that is not one or two digits. "12" gives 1 * 10 + 2 = 12, while "",
  // "123" and "x" leave -1.
  int n = -1;
  if (!reason.empty() && reason.size() <= 2 && reason.find_first_not_of("0123456789") == std::string::npos) {
    n = reason.size() == 1 ? reason[0] - '0' : (reason[0] - '0') * 10 + (reason[1] - '0');
  }
  if (n == 0) {
    const std::string &phase = request.Get(field::kPhase);
    if (request.Get(field::kFunction) != "5001") {
      ++otherAccepted;
    } else if (phase == "1") {
      ++preLoginsAccepted;
    } else {
      ++loginsAccepted;
    }
    return;
  }
  // The range check keeps the index inside the array: 12 goes to slot 12, but -1 and 37 go to slot
  // 0.
  ++refused[n > 0 && n < kReasonSlots ? n : 0];
}

Counters::Totals Counters::Now() const {
  Totals t;
  t.logins = loginsAccepted;
  t.preLogins = preLoginsAccepted;
  t.other = otherAccepted;
  for (const auto &r : refused) t.refused += r;
  t.locks = locks;
  t.connections = connectionsAccepted;
  return t;
}

std::string Counters::Summary(Totals *last, long seconds) const {
  const Totals now = Now();
  if (now == *last) return std::string();
  const auto part = [](unsigned long long n, const char *what) { return std::to_string(n) + " " + what; };
  std::string line = "in the last " + std::to_string(seconds) +
                     " s: " + part(now.logins - last->logins, "logins accepted") + ", " +
                     part(now.preLogins - last->preLogins, "pre-logins") + ", " +
                     part(now.other - last->other, "other requests accepted") + ", " +
                     part(now.refused - last->refused, "refused") + ", " + part(now.locks - last->locks, "locks") +
                     ", " + part(now.connections - last->connections, "connections accepted");
  *last = now;
  return line;
}

std::string Counters::Report() const {
  std::string text = "counters:\n";
  text += Line("logins accepted", loginsAccepted);
  text += Line("pre-logins accepted", preLoginsAccepted);
  text += Line("other requests accepted", otherAccepted);
  unsigned long long total = 0;
  // Summed before the slots are read again below, so the lines by reason can add up to more than
  // this total while threads still count.
  for (const auto &r : refused) total += r;
  text += Line("requests refused", total);
  for (int i = 0; i < kReasonSlots; ++i) {
    if (refused[i] != 0) {
      // Wrong codes show as "refused, wrong code (4)"; slot 0 gets no number, as it stands for no
      // single reason.
      text += Line("refused, " + std::string(ReasonName(i)) + (i == 0 ? "" : " (" + std::to_string(i) + ")"), refused[i]);
    }
  }
  text += Line("locks", locks);
  text += Line("connections accepted", connectionsAccepted);
  text += Line("connections refused, every slot taken", connectionsRefusedFull);
  text += Line("connections refused, address at its cap", connectionsRefusedPerAddress);
  text += Line("connections closed, idle", connectionsClosedIdle);
  text += Line("connections closed, frame not whole in time", connectionsClosedSlowFrame);
  text += Line("connections closed for a newcomer, no frame in time", connectionsClosedForNewcomer);
  text += Line("connections closed, bad frame", connectionsClosedBadFrame);
  // Drops the newline that the last Line ended with.
  text.pop_back();
  return text;
}

}  // namespace sim
