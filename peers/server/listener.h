// The simulator's network side: listens on 127.0.0.1 and serves every connection from a pool of event
// loops (event_loop.h), each with a listening socket of its own on the port and the connections it
// accepted (connection_set.h); the slots (slots.h) bound the connections of all loops together. Stops
// cleanly when told.
// A request is answered on the loop that read it, so no connection waits for another one's cryptography
// beyond its loop's share of the cores.
#ifndef NVX_SIM_LISTENER_H
#define NVX_SIM_LISTENER_H

#include <memory>
#include <string>
#include <vector>

#include "connection_set.h"
#include "faults.h"
#include "server_state.h"
#include "slots.h"

namespace sim {

// Connections the kernel queues for accepting, per listening socket.
constexpr int kListenBacklog = 4096;
// Event loops per core of the process's affinity mask, and at most.
constexpr int kLoopsPerCore = 2;
constexpr int kMostLoops = 64;

// How many connections the server holds, and how long one may take over each step.
struct ConnectionLimits {
  int total = 10000;      // connections served at once; further ones are closed at once
  int perAddress = 5000;  // of them from one client address
  TimeLimits time;
  int loops = 0;  // event loops (threads) serving them; 0: kLoopsPerCore per core (at most kMostLoops)
};

// The loops for a process allowed to run on cpus cores.
int DefaultLoops(int cpus);

class Listener {
 public:
  Listener(ServerState &state, Faults faults, ConnectionLimits limits);
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  // Raises the process's descriptor limit to its hard limit (and serves fewer connections than asked
  // when even that does not hold them: MaxConnections), takes 127.0.0.1:port (0: a free port) for this
  // process and listens. False with a reason when it cannot (another process listens there, for one).
  bool Listen(int port, std::string *error);
  // The port listened on.
  int Port() const { return port_; }
  // The descriptor limit the process runs with, and the connections served at once within it.
  long DescriptorLimit() const { return descriptorLimit_; }
  int MaxConnections() const { return limits_.total; }
  // Serves until stopFd becomes readable, then ends every connection and returns.
  void Run(int stopFd);

 private:
  ServerState &state_;
  const Faults faults_;
  ConnectionLimits limits_;
  int listenFd_ = -1;
  int port_ = 0;
  long descriptorLimit_ = 0;
};

}  // namespace sim

#endif  // NVX_SIM_LISTENER_H
