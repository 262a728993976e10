// Sockets on Windows: Winsock2, non-blocking sockets waited on with select().
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <mutex>

#include "socket.h"

namespace vuv {

namespace {

// Provides the transport's socket operations over Winsock, where failures are read from
// WSAGetLastError and a call that would block reports WSAEWOULDBLOCK. StartSockets has to succeed
// before the first Connect, since Winsock calls fail until WSAStartup has run. Connect, SendAll
// and ReceiveAll make their call, let Wait select until the absolute deadline if it would block,
// and then check the outcome or try again. WsaText builds the failure detail from the number and a
// name for some codes, such as "Winsock error 10061 (connection refused)".
std::string WsaText(int code) {
  const char *name = "";
  switch (code) {
    case WSAECONNREFUSED: name = " (connection refused)"; break;
    case WSAECONNRESET: name = " (connection reset)"; break;
    case WSAECONNABORTED: name = " (connection aborted)"; break;
    case WSAENETUNREACH: name = " (network unreachable)"; break;
    case WSAEHOSTUNREACH: name = " (host unreachable)"; break;
    case WSAETIMEDOUT: name = " (timed out)"; break;
    case WSAHOST_NOT_FOUND: name = " (host not found)"; break;
    default: break;
  }
  char text[96];
  std::snprintf(text, sizeof text, "Winsock error %d%s", code, name);
  return text;
}

long RemainingMs(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // long has 32 bits on Windows, so the count is capped at 0x7fffffff ms, about 24.8 days, before
  // the cast.
  return left > 0x7fffffff ? 0x7fffffff : static_cast<long>(left);
}

// Waits until the socket is readable (or writable) or the deadline passes. A connect in progress that
// failed shows in the exception set.
Io Wait(SOCKET s, bool forWrite, Deadline deadline, std::string *detail) {
  const long ms = RemainingMs(deadline);
  if (ms == 0) return Io::kTimeout;
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  // select reports a failed non-blocking connect in this set and not as writable; without it such
  // a connect would use up the whole deadline.
  FD_SET(s, &failed);
  timeval tv;
  // select takes seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  const int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
  if (n == 0) return Io::kTimeout;
  if (n == SOCKET_ERROR) {
    *detail = WsaText(WSAGetLastError());
    return Io::kError;
  }
  return Io::kOk;  // errors and hang-ups show in the following call
}

// WSAESHUTDOWN is what a send or receive can get after ShutdownSocket on this side, so a
// connection ended locally also counts as closed.
bool IsClosedError(int e) {
  return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN || e == WSAENOTCONN;
}

}  // namespace

bool StartSockets() {
  static std::once_flag once;
  static bool started = false;
  // Concurrent first callers wait here for the one WSAStartup; later calls return the stored
  // result, a failure included.
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

Io Connect(const char *address, int port, Deadline deadline, SocketHandle *out, std::string *detail) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address, service.c_str(), &hints, &found) != 0 || found == nullptr) {
    *detail = WsaText(WSAGetLastError());
    return Io::kRefused;
  }
  sockaddr_in target{};
  // The address has to be copied out before freeaddrinfo releases the list it sits in.
  memcpy(&target, found->ai_addr, sizeof target);
  freeaddrinfo(found);

  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *detail = WsaText(WSAGetLastError());
    return Io::kError;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  const BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);

  if (connect(s, reinterpret_cast<const sockaddr *>(&target), sizeof target) == SOCKET_ERROR) {
    // Kept at once, since a later Winsock call may overwrite the thread's last error.
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) {
      *detail = WsaText(e);
      closesocket(s);
      return Io::kRefused;
    }
    const Io waited = Wait(s, true, deadline, detail);
    if (waited != Io::kOk) {
      closesocket(s);
      return waited;
    }
    int error = 0;
    int length = sizeof error;
    // Wait returns kOk for a failed connect too; SO_ERROR holds the outcome, 0 for success.
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
    if (error != 0) {
      *detail = WsaText(error);
      closesocket(s);
      return Io::kRefused;
    }
  }
  *out = static_cast<SocketHandle>(s);
  return Io::kOk;
}

Io SendAll(SocketHandle socket, const char *data, size_t size, Deadline deadline, std::string *detail) {
  const SOCKET s = static_cast<SOCKET>(socket);
  size_t sent = 0;
  while (sent < size) {
    // Winsock lengths are int, so a call gets at most 65536 bytes: 150000 bytes go as 65536, 65536
    // and 18928 if each chunk is taken whole.
    const size_t chunk = size - sent > 0x10000 ? 0x10000 : size - sent;
    const int n = send(s, data + sent, static_cast<int>(chunk), 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    const int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) {
      const Io waited = Wait(s, true, deadline, detail);
      if (waited != Io::kOk) return waited;
      continue;
    }
    *detail = WsaText(e);
    return IsClosedError(e) ? Io::kClosed : Io::kError;
  }
  return Io::kOk;
}

Io ReceiveAll(SocketHandle socket, char *data, size_t size, Deadline deadline, size_t *received,
              std::string *detail) {
  const SOCKET s = static_cast<SOCKET>(socket);
  *received = 0;
  while (*received < size) {
    // Never asks for more than is still missing, so bytes of a following frame stay in the socket.
    const size_t chunk = size - *received > 0x10000 ? 0x10000 : size - *received;
    const int n = recv(s, data + *received, static_cast<int>(chunk), 0);
    if (n > 0) {
      *received += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return Io::kClosed;
    const int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) {
      const Io waited = Wait(s, false, deadline, detail);
      if (waited != Io::kOk) return waited;
      continue;
    }
    *detail = WsaText(e);
    return IsClosedError(e) ? Io::kClosed : Io::kError;
  }
  return Io::kOk;
}

Waiting Pending(SocketHandle socket, size_t *bytes) {
  const SOCKET s = static_cast<SOCKET>(socket);
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  timeval now{0, 0};
  // The zero timeval makes select return at once; *bytes is written only for kBytes.
  if (select(0, &ready, nullptr, nullptr, &now) <= 0) return Waiting::kNothing;
  u_long count = 0;
  if (ioctlsocket(s, FIONREAD, &count) == 0 && count > 0) {
    *bytes = static_cast<size_t>(count);
    return Waiting::kBytes;
  }
  return Waiting::kEnd;  // readable with nothing to read: end of stream or a pending error
}

// The handle stays valid until CloseSocket, so a thread still inside a call on it keeps a socket
// of its own.
void ShutdownSocket(SocketHandle socket) { shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(SocketHandle socket) { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace vuv
