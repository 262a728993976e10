// Sockets on POSIX systems: non-blocking TCP sockets waited on with poll(). A login's connection costs
// socket, setsockopt, connect and the exchange's own send and receives: the socket is non-blocking from
// its creation, and the handshake is not waited for apart (the first send waits for it when it has not
// completed, which on loopback it has).
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "socket.h"

namespace vuv {

namespace {

// Runs connecting, sending and receiving on non-blocking sockets: an operation makes its system
// call first and turns to Wait only when that would block. One absolute deadline goes through
// every wait, so the pieces of a long transfer share a single time budget. RemainingMs turns it
// into poll's timeout and drops fractions, so 0.9 ms left counts as 0 and ends as a timeout. No
// state is kept between calls; the caller owns the socket that Connect hands out.
int RemainingMs(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Waits until the socket is ready for events or the deadline passes.
Io Wait(int fd, short events, Deadline deadline, std::string *detail) {
  for (;;) {
    // Taken anew on every pass, so a poll interrupted by a signal resumes with the time left, not
    // with the full wait.
    const int ms = RemainingMs(deadline);
    if (ms == 0) return Io::kTimeout;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, ms);
    if (n > 0) return Io::kOk;  // errors and hang-ups show in the following call
    if (n == 0) return Io::kTimeout;
    if (errno == EINTR) continue;
    *detail = std::strerror(errno);
    return Io::kError;
  }
}

bool IsClosedError(int e) { return e == EPIPE || e == ECONNRESET || e == ECONNABORTED || e == ENOTCONN; }
// What a send reports when the connection that connect started did not come about.
bool IsRefusedError(int e) {
  return e == ECONNREFUSED || e == ENETUNREACH || e == EHOSTUNREACH || e == ETIMEDOUT;
}

}  // namespace

bool StartSockets() { return true; }

Io Connect(const char *address, int port, Deadline deadline, SocketHandle *out, std::string *detail) {
  (void)deadline;  // the handshake is waited for by the first send, within its deadline
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &target.sin_addr) != 1) {  // a name: looked up
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(address, service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
      *detail = gai_strerror(rc);
      return Io::kRefused;
    }
    std::memcpy(&target, found->ai_addr, sizeof target);
    freeaddrinfo(found);
  }

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *detail = std::strerror(errno);
    return Io::kError;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (connect(fd, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0 && errno != EINPROGRESS &&
      errno != EINTR) {
    *detail = std::strerror(errno);
    close(fd);
    return Io::kRefused;
  }
  *out = fd;
  return Io::kOk;
}

Io SendAll(SocketHandle socket, const char *data, size_t size, Deadline deadline, std::string *detail) {
  const int fd = static_cast<int>(socket);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Io waited = Wait(fd, POLLOUT, deadline, detail);
      if (waited != Io::kOk) return waited;
      continue;
    }
    *detail = std::strerror(errno);
    if (IsRefusedError(errno)) return Io::kRefused;
    return IsClosedError(errno) ? Io::kClosed : Io::kError;
  }
  return Io::kOk;
}

Io ReceiveAll(SocketHandle socket, char *data, size_t size, Deadline deadline, size_t *received,
              std::string *detail) {
  const int fd = static_cast<int>(socket);
  *received = 0;
  while (*received < size) {
    const ssize_t n = recv(fd, data + *received, size - *received, 0);
    if (n > 0) {
      *received += static_cast<size_t>(n);
      continue;
    }
    // End of stream: detail stays untouched, and *received tells how much came before it.
    if (n == 0) return Io::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const Io waited = Wait(fd, POLLIN, deadline, detail);
      if (waited != Io::kOk) return waited;
      continue;
    }
    *detail = std::strerror(errno);
    return IsClosedError(errno) ? Io::kClosed : Io::kError;
  }
  return Io::kOk;
}

Waiting Pending(SocketHandle socket, size_t *bytes) {
  const int fd = static_cast<int>(socket);
  char first;
  ssize_t n;
  do {
    n = recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Waiting::kNothing;
  if (n <= 0) return Waiting::kEnd;  // the end of the stream, or a reset or other error on it
  int count = 0;  // only when something waits: how much, for the report
  *bytes = ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 1;
  return Waiting::kBytes;
}

// The descriptor stays open, so its number cannot pass to a new socket while another thread still
// uses it.
void ShutdownSocket(SocketHandle socket) { shutdown(static_cast<int>(socket), SHUT_RDWR); }

void CloseSocket(SocketHandle socket) { close(static_cast<int>(socket)); }

}  // namespace vuv
