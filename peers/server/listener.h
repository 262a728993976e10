// The simulator's network side: listens on 127.0.0.1, serves each connection on a thread of its own
// with length-prefixed frames (README.md), and stops cleanly when told.
#ifndef NVX_SIM_LISTENER_H
#define NVX_SIM_LISTENER_H

#include <string>

#include "faults.h"
#include "server_state.h"

namespace sim {

// Largest record a frame carries, either way.
constexpr size_t kFrameLimit = 65536;

// How many connections the server holds, and how long one may stay silent.
struct ConnectionLimits {
  int total = 256;       // connections served at once; further ones are closed at once
  int perAddress = 128;  // of them from one client address
  int idleMs = 5000;     // wait for a frame's first byte, on a new connection and between frames
};

class Listener {
 public:
  Listener(ServerState &state, Faults faults, ConnectionLimits limits)
      : state_(state), faults_(faults), limits_(limits) {}
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  // Binds 127.0.0.1:port (0: a free port) and listens. False with a reason when it cannot.
  bool Listen(int port, std::string *error);
  // The port listened on.
  int Port() const { return port_; }
  // Serves until stopFd becomes readable, then ends every connection and returns.
  void Run(int stopFd);

 private:
  void Serve(int fd, int stopFd, const std::string &peer);

  ServerState &state_;
  const Faults faults_;
  const ConnectionLimits limits_;
  int listenFd_ = -1;
  int port_ = 0;
};

}  // namespace sim

#endif  // NVX_SIM_LISTENER_H
