// What the simulator counts while it serves: answers by outcome, locks and connections. Counted from any
// thread without a lock; printed at exit and on SIGUSR1.
#ifndef NVX_SIM_COUNTERS_H
#define NVX_SIM_COUNTERS_H

#include <atomic>
#include <string>

namespace sim {

class Record;

struct Counters {
  static constexpr int kReasonSlots = 16;  // refusal reasons 1 to 15 (0 is acceptance)

  std::atomic<unsigned long long> loginsAccepted{0};     // 5001 phases 2 and 9 accepted
  std::atomic<unsigned long long> preLoginsAccepted{0};  // 5001 phase 1 accepted (SMS sent, certificate prepared)
  std::atomic<unsigned long long> otherAccepted{0};      // transfers and password changes accepted
  std::atomic<unsigned long long> refused[kReasonSlots] = {};  // by reason; slot 0: a reason out of range
  std::atomic<unsigned long long> locks{0};
  std::atomic<unsigned long long> connectionsAccepted{0};
  std::atomic<unsigned long long> connectionsRefusedFull{0};        // every slot taken
  std::atomic<unsigned long long> connectionsRefusedPerAddress{0};  // the client's address at its cap
  std::atomic<unsigned long long> connectionsClosedIdle{0};         // silent past the idle limit
  std::atomic<unsigned long long> connectionsClosedSlowFrame{0};    // a frame not whole within its limit
  std::atomic<unsigned long long> connectionsClosedForNewcomer{0};  // no frame yet, its slot given to a newcomer
  std::atomic<unsigned long long> connectionsClosedBadFrame{0};     // a frame of length 0 or over the limit

  // Counts one answer to request.
  void CountAnswer(const Record &request, const Record &answer);
  // The counters as lines ("counters:" and one indented line each), refusals only for reasons seen.
  std::string Report() const;
};

}  // namespace sim

#endif  // NVX_SIM_COUNTERS_H
