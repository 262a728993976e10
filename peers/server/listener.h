// The simulator's network side: listens on 127.0.0.1 and serves every connection from a small pool of
// event loops (epoll), two per core, which also accept (each woken alone for a new connection), with
// length-prefixed frames (README.md); stops cleanly when told.
// A request is answered on the loop that read it, so no connection waits for another one's cryptography
// beyond its loop's share of the cores.
#ifndef NVX_SIM_LISTENER_H
#define NVX_SIM_LISTENER_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "faults.h"
#include "server_state.h"

namespace sim {

// Largest record a frame carries, either way.
constexpr size_t kFrameLimit = 65536;
// Connections the kernel queues for accepting.
constexpr int kListenBacklog = 4096;

// How many connections the server holds, and how long one may stay silent.
struct ConnectionLimits {
  int total = 10000;      // connections served at once; further ones are closed at once
  int perAddress = 5000;  // of them from one client address
  int idleMs = 5000;      // wait for a frame's first byte, on a new connection and between frames
  int loops = 0;          // event loops (threads) serving them; 0: two per core (at most 64)
};

class EventLoop;

class Listener {
 public:
  Listener(ServerState &state, Faults faults, ConnectionLimits limits);
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  // Raises the process's descriptor limit to its hard limit (and serves fewer connections than asked
  // when even that does not hold them: MaxConnections), binds 127.0.0.1:port (0: a free port) and listens.
  // False with a reason when it cannot.
  bool Listen(int port, std::string *error);
  // The port listened on.
  int Port() const { return port_; }
  // The descriptor limit the process runs with, and the connections served at once within it.
  long DescriptorLimit() const { return descriptorLimit_; }
  int MaxConnections() const { return limits_.total; }
  // Serves until stopFd becomes readable, then ends every connection and returns.
  void Run(int stopFd);

  // Takes a slot for a new connection from address; false (counted and said) when none is free.
  // Called by the loops, which accept.
  bool Admit(uint32_t address);
  // A connection from address ended.
  void Release(uint32_t address);

 private:
  ServerState &state_;
  const Faults faults_;
  ConnectionLimits limits_;
  int listenFd_ = -1;
  int port_ = 0;
  long descriptorLimit_ = 0;
  std::mutex slotsMutex_;
  int open_ = 0;
  std::unordered_map<uint32_t, int> openByAddress_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
};

}  // namespace sim

#endif  // NVX_SIM_LISTENER_H
