// The server's connection slots: at most `total` connections at once and at most `perAddress` of them from
// one client address, taken and given back by the event loops from any thread. A connection that has not
// completed a frame yet holds its slot only until a newcomer needs it: when every slot (or the newcomer's
// address's share) is taken, the oldest such connection that has held its slot for kUnprovenGrace gives
// it up. So connections that dribble their bytes or send nothing, from however many loopback addresses,
// never keep a client that sends its frame out.
#ifndef NVX_SIM_SLOTS_H
#define NVX_SIM_SLOTS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace sim {

// How long a connection keeps its slot against newcomers before its first frame is whole: a client
// sends its frame at once, so a connection this old without one is slow or silent on purpose.
constexpr std::chrono::milliseconds kUnprovenGrace{1000};

// What the slots know of a connection holding one; embedded in the connection and owned by its loop.
struct SlotTicket {
  uint32_t address = 0;
  std::chrono::steady_clock::time_point since;
  bool proven = false;               // completed a frame: keeps its slot
  std::atomic<bool> evicted{false};  // its slot went to a newcomer: its loop closes it, giving nothing back
  SlotTicket *prev = nullptr;        // in its shard's list of unproven tickets, oldest first
  SlotTicket *next = nullptr;
};

class ConnectionSlots {
 public:
  enum class Verdict {
    kTaken,
    kTakenFromUnproven,  // taken by evicting an unproven connection (its loop closes it)
    kAllTaken,
    kAddressAtCap,
  };

  ConnectionSlots(int total, int perAddress) : total_(total), perAddress_(perAddress) {}
  ConnectionSlots(const ConnectionSlots &) = delete;
  ConnectionSlots &operator=(const ConnectionSlots &) = delete;

  // Takes a slot for ticket (its address and since set), unproven.
  Verdict Take(SlotTicket *ticket);
  // The connection completed its first frame. False when it had been evicted meanwhile (its loop closes it).
  bool Prove(SlotTicket *ticket);
  // The connection ended: its slot is free again (unless it was evicted, and so is someone else's now).
  void Give(SlotTicket *ticket);

  int Total() const { return total_; }
  int PerAddress() const { return perAddress_; }

 private:
  static constexpr int kShards = 64;
  struct Shard {
    std::mutex mutex;
    std::unordered_map<uint32_t, int> open;  // slots held by address
    SlotTicket *oldest = nullptr;            // unproven tickets of the shard's addresses, oldest first
    SlotTicket *newest = nullptr;
  };
  Shard &ShardOf(uint32_t address) { return shards_[(address * 2654435761u) >> 26]; }
  // Under shard.mutex.
  static void Link(Shard &shard, SlotTicket *ticket);
  static void Unlink(Shard &shard, SlotTicket *ticket);
  // Evicts the oldest unproven ticket past the grace, of address (or of any address when all is true),
  // keeping its slot in the count for the caller; false when there is none.
  bool EvictFrom(Shard &shard, uint32_t address, bool all, std::chrono::steady_clock::time_point now);
  bool EvictAny(std::chrono::steady_clock::time_point now);

  const int total_;
  const int perAddress_;
  std::atomic<int> open_{0};
  Shard shards_[kShards];
};

}  // namespace sim

#endif  // NVX_SIM_SLOTS_H
