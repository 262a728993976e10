// The connections of one event loop and the simulator's framing on them: accepting from the loop's
// listening socket (a slot taken for each), reading length-prefixed frames, answering each with Dispatch,
// committing the fault the server was told to, writing answers, and the time limits: silence before a
// frame, a frame that is not whole in time, an answer that is not taken in time.
#ifndef NVX_SIM_CONNECTION_SET_H
#define NVX_SIM_CONNECTION_SET_H

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "event_loop.h"
#include "faults.h"
#include "server_state.h"
#include "slots.h"

namespace sim {

// Largest record a frame carries, either way.
constexpr size_t kFrameLimit = 65536;
// The 4-byte big-endian length before each record.
constexpr size_t kFrameHeaderSize = 4;
// Connections taken from the listening socket per readiness, so that the loop's own connections are
// not kept waiting by a burst of new ones.
constexpr int kAcceptBatch = 64;

// How long a connection may take over each step.
struct TimeLimits {
  std::chrono::milliseconds idle{5000};    // before a frame's first byte: on a new connection, after an answer
  std::chrono::milliseconds frame{10000};  // from a frame's first byte until it is whole; from an answer's
                                           // first byte until the client has taken it all
};

class ConnectionSet final : public EventLoop::Owner, public EventLoop::Handler {
 public:
  ConnectionSet(EventLoop &loop, ServerState &state, ConnectionSlots &slots, const Faults &faults,
                TimeLimits limits);
  ~ConnectionSet();
  ConnectionSet(const ConnectionSet &) = delete;
  ConnectionSet &operator=(const ConnectionSet &) = delete;

  // Accepts from listenFd (a socket of this loop's own on the port, or one it shares).
  bool Listen(int listenFd);

  struct Connection;

 private:
  using Clock = std::chrono::steady_clock;

  // The listening socket is ready.
  void OnReady(uint32_t events) override;
  void AfterEvents() override;
  void OnTick(Clock::time_point now) override;
  void OnStop() override;

  friend struct Connection;
  void OnConnectionReady(Connection *c, uint32_t events);
  void Accept();
  bool Admit(Connection *c);
  void Watch(Connection *c, uint32_t events);
  void Close(Connection *c);
  void Receive(Connection *c);
  void Serve(Connection *c);
  void Answer(Connection *c, const char *frame, size_t length);
  void Commit(Connection *c, std::string &answer);
  bool Send(Connection *c);

  EventLoop &loop_;
  ServerState &state_;
  ConnectionSlots &slots_;
  const Faults &faults_;
  const TimeLimits limits_;
  int listenFd_ = -1;
  std::unordered_map<Connection *, std::unique_ptr<Connection>> connections_;
  std::vector<Connection *> closed_;  // freed after the current batch of events
  std::string answer_;                // the answer being committed (its room kept from one answer to the next)
  char buffer_[kFrameHeaderSize + kFrameLimit];
};

}  // namespace sim

#endif  // NVX_SIM_CONNECTION_SET_H
