// The transport's seam to the system's sockets: a TCP connection with deadlines on every operation.
// Implemented by socket_posix.cpp and socket_win32.cpp; nothing else in the transport includes a system
// header of its own platform.
#ifndef VUVURAVE_SOCKET_H
#define VUVURAVE_SOCKET_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vuv {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

enum class Io {
  kOk,
  kTimeout,   // the deadline passed first
  kClosed,    // the peer ended or reset the connection
  kRefused,   // connect only: refused or unreachable
  kError,     // any other system error
};

// Makes the system's socket layer ready (once per process); false when it cannot be.
bool StartSockets();

// Connects to address:port (IPv4) before the deadline. On kOk *out is the socket: connected, or still
// completing its handshake (where the system lets a send wait for it), which the first SendAll then
// waits for within its own deadline; a refusal found there is SendAll's kRefused. detail receives the
// system's reason on failure.
Io Connect(const char *address, int port, Deadline deadline, SocketHandle *out, std::string *detail);

// Sends all size bytes before the deadline. kRefused: the connection Connect started was refused.
Io SendAll(SocketHandle socket, const char *data, size_t size, Deadline deadline, std::string *detail);

// Receives exactly size bytes before the deadline; *received counts the bytes that arrived (also on
// failure).
Io ReceiveAll(SocketHandle socket, char *data, size_t size, Deadline deadline, size_t *received,
              std::string *detail);

// What waits on a connected socket, looked at without waiting and without taking it: nothing, bytes
// (*bytes of them), or the end of the stream (the peer closed or reset the connection). One system call
// when nothing waits.
enum class Waiting { kNothing, kBytes, kEnd };
Waiting Pending(SocketHandle socket, size_t *bytes);

// Ends both directions without releasing the socket: a receive blocked on it in another thread returns.
void ShutdownSocket(SocketHandle socket);
// Releases the socket.
void CloseSocket(SocketHandle socket);

}  // namespace vuv

#endif  // VUVURAVE_SOCKET_H
