#include "slots.h"

namespace sim {

using Clock = std::chrono::steady_clock;

void ConnectionSlots::Link(Shard &shard, SlotTicket *ticket) {
  ticket->prev = shard.newest;
  ticket->next = nullptr;
  (shard.newest != nullptr ? shard.newest->next : shard.oldest) = ticket;
  shard.newest = ticket;
}

void ConnectionSlots::Unlink(Shard &shard, SlotTicket *ticket) {
  (ticket->prev != nullptr ? ticket->prev->next : shard.oldest) = ticket->next;
  (ticket->next != nullptr ? ticket->next->prev : shard.newest) = ticket->prev;
  ticket->prev = ticket->next = nullptr;
}

bool ConnectionSlots::EvictFrom(Shard &shard, uint32_t address, bool all, Clock::time_point now) {
  // Oldest first, and a shard's tickets are linked in the order they came: the first one still within its
  // grace ends the search.
  for (SlotTicket *t = shard.oldest; t != nullptr && now - t->since >= kUnprovenGrace; t = t->next) {
    if (!all && t->address != address) continue;
    t->evicted.store(true, std::memory_order_release);
    Unlink(shard, t);
    if (all) {
      const auto it = shard.open.find(t->address);
      if (it != shard.open.end() && --it->second <= 0) shard.open.erase(it);
    }
    return true;
  }
  return false;
}

bool ConnectionSlots::EvictAny(Clock::time_point now) {
  // The shard whose oldest unproven ticket is the oldest of all, then that ticket if it is still there.
  int chosen = -1;
  Clock::time_point oldest = now - kUnprovenGrace;
  for (int i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mutex);
    const SlotTicket *t = shards_[i].oldest;
    if (t != nullptr && t->since <= oldest) {
      oldest = t->since;
      chosen = i;
    }
  }
  if (chosen < 0) return false;
  std::lock_guard<std::mutex> lock(shards_[chosen].mutex);
  return EvictFrom(shards_[chosen], 0, true, now);
}

ConnectionSlots::Verdict ConnectionSlots::Take(SlotTicket *ticket) {
  bool evicted = false;
  for (int n = open_.load(std::memory_order_relaxed);;) {
    if (n >= total_) {
      if (!EvictAny(ticket->since)) return Verdict::kAllTaken;
      evicted = true;  // the evicted connection's slot is this one's now
      break;
    }
    if (open_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) break;
  }
  Shard &shard = ShardOf(ticket->address);
  std::lock_guard<std::mutex> lock(shard.mutex);
  int &fromAddress = shard.open[ticket->address];
  if (fromAddress >= perAddress_) {
    const bool made = EvictFrom(shard, ticket->address, false, ticket->since);
    // Either way one slot of the total is given back: the address's own evicted connection leaves one, or
    // the newcomer is refused.
    open_.fetch_sub(1, std::memory_order_relaxed);
    if (!made) {
      if (fromAddress == 0) shard.open.erase(ticket->address);
      return Verdict::kAddressAtCap;
    }
    evicted = true;
  } else {
    ++fromAddress;
  }
  ticket->proven = false;
  Link(shard, ticket);
  return evicted ? Verdict::kTakenFromUnproven : Verdict::kTaken;
}

bool ConnectionSlots::Prove(SlotTicket *ticket) {
  Shard &shard = ShardOf(ticket->address);
  std::lock_guard<std::mutex> lock(shard.mutex);
  if (ticket->evicted.load(std::memory_order_relaxed)) return false;
  if (!ticket->proven) Unlink(shard, ticket);
  ticket->proven = true;
  return true;
}

void ConnectionSlots::Give(SlotTicket *ticket) {
  Shard &shard = ShardOf(ticket->address);
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (ticket->evicted.load(std::memory_order_relaxed)) return;
    if (!ticket->proven) Unlink(shard, ticket);
    const auto it = shard.open.find(ticket->address);
    if (it != shard.open.end() && --it->second <= 0) shard.open.erase(it);
  }
  open_.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace sim
