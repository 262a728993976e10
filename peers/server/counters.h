// What the simulator counts while it serves: answers by outcome, locks and connections. Counted from any
// thread without a lock, each thread into slots of its own (so that loops counting every answer do not
// pass one cache line among them); printed at exit, on SIGUSR1 and in the periodic summary.
#ifndef NVX_SIM_COUNTERS_H
#define NVX_SIM_COUNTERS_H

#include <atomic>
#include <string>

namespace sim {

class Record;

// A count many threads add to at once: each adds into a slot on a cache line of its own; a read sums.
class SpreadCounter {
 public:
  void operator++() { slots_[MySlot()].n.fetch_add(1, std::memory_order_relaxed); }
  unsigned long long load() const {
    unsigned long long sum = 0;
    for (const Slot &s : slots_) sum += s.n.load(std::memory_order_relaxed);
    return sum;
  }
  operator unsigned long long() const { return load(); }

 private:
  static constexpr int kSlots = 16;
  struct alignas(64) Slot {
    std::atomic<unsigned long long> n{0};
  };
  // The calling thread's slot, the threads taking slots in turn.
  static int MySlot();
  Slot slots_[kSlots];
};

struct Counters {
  static constexpr int kReasonSlots = 16;  // refusal reasons 1 to 15 (0 is acceptance)

  SpreadCounter loginsAccepted;         // 5001 phases 2 and 9 accepted
  SpreadCounter preLoginsAccepted;      // 5001 phase 1 accepted (SMS sent, certificate prepared)
  SpreadCounter otherAccepted;          // transfers and password changes accepted
  SpreadCounter refused[kReasonSlots];  // by reason; slot 0: a reason out of range
  SpreadCounter locks;
  SpreadCounter connectionsAccepted;
  SpreadCounter connectionsRefusedFull;        // every slot taken
  SpreadCounter connectionsRefusedPerAddress;  // the client's address at its cap
  SpreadCounter connectionsClosedIdle;         // silent past the idle limit
  SpreadCounter connectionsClosedSlowFrame;    // a frame not whole within its limit
  SpreadCounter connectionsClosedForNewcomer;  // no frame yet, its slot given to a newcomer
  SpreadCounter connectionsClosedBadFrame;     // a frame of length 0 or over the limit

  // The totals a periodic summary compares with the last one.
  struct Totals {
    unsigned long long logins = 0, preLogins = 0, other = 0, refused = 0, locks = 0, connections = 0;
    bool operator==(const Totals &o) const {
      return logins == o.logins && preLogins == o.preLogins && other == o.other && refused == o.refused &&
             locks == o.locks && connections == o.connections;
    }
  };
  Totals Now() const;
  // One line of what changed since *last over seconds ("in the last 10 s: ..."), and *last updated;
  // empty when nothing did.
  std::string Summary(Totals *last, long seconds) const;

  // Counts one answer to request.
  void CountAnswer(const Record &request, const Record &answer);
  // The counters as lines ("counters:" and one indented line each), refusals only for reasons seen.
  std::string Report() const;
};

}  // namespace sim

#endif  // NVX_SIM_COUNTERS_H
