#include "listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

#include "dispatch.h"

namespace sim {

namespace {

// Bound on the wait for the rest of a frame once its first byte came.
constexpr int kFrameTimeoutMs = 10000;

enum class Read { kOk, kEnd, kIdle };

// Reads exactly size bytes; waits at most firstMs for the first byte, then at most kFrameTimeoutMs for
// each piece. kIdle when no byte came within firstMs; kEnd on end of stream, error, timeout or stop.
Read ReadExact(int fd, char *data, size_t size, int stopFd, int firstMs) {
  size_t got = 0;
  while (got < size) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int n = poll(p, 2, got == 0 ? firstMs : kFrameTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && got == 0) return Read::kIdle;
    if (n <= 0 || (p[1].revents & POLLIN) != 0) return Read::kEnd;
    const ssize_t r = recv(fd, data + got, size - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Read::kEnd;
    got += static_cast<size_t>(r);
  }
  return Read::kOk;
}

bool WriteAll(int fd, const char *data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string Frame(const std::string &record) {
  const size_t n = record.size();
  std::string frame(4, '\0');
  frame[0] = static_cast<char>((n >> 24) & 0xff);
  frame[1] = static_cast<char>((n >> 16) & 0xff);
  frame[2] = static_cast<char>((n >> 8) & 0xff);
  frame[3] = static_cast<char>(n & 0xff);
  return frame + record;
}

// Sleeps ms milliseconds; false when told to stop first.
bool Pause(int ms, int stopFd) {
  pollfd p{stopFd, POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

struct Worker {
  std::thread thread;
  int fd;
  uint32_t address;  // the client's IPv4 address
  std::shared_ptr<std::atomic<bool>> done;
};

std::string AddressText(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

Listener::~Listener() {
  if (listenFd_ >= 0) close(listenFd_);
}

bool Listener::Listen(int port, std::string *error) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listenFd_, 128) != 0) {
    *error = std::string("127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &length);
  port_ = ntohs(address.sin_port);
  return true;
}

void Listener::Run(int stopFd) {
  std::list<Worker> workers;
  auto reap = [&workers](bool all) {
    for (auto it = workers.begin(); it != workers.end();) {
      if (all || it->done->load()) {
        it->thread.join();
        close(it->fd);
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  };

  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int n = poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p[1].revents & POLLIN) != 0) break;
    if ((p[0].revents & POLLIN) == 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
    if (fd < 0) continue;
    reap(false);
    if (static_cast<int>(workers.size()) >= limits_.total) {
      ++state_.counters.connectionsRefusedFull;
      state_.Say("refusing a connection: " + std::to_string(limits_.total) + " already open");
      close(fd);
      continue;
    }
    const uint32_t address = peer.sin_addr.s_addr;
    int fromAddress = 0;
    for (const Worker &w : workers) fromAddress += w.address == address ? 1 : 0;
    if (fromAddress >= limits_.perAddress) {
      ++state_.counters.connectionsRefusedPerAddress;
      state_.Say("refusing a connection from " + AddressText(address) + ": " + std::to_string(limits_.perAddress) +
                 " already open from there");
      close(fd);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++state_.counters.connectionsAccepted;
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::string peerText = AddressText(address) + ":" + std::to_string(ntohs(peer.sin_port));
    workers.push_back(Worker{std::thread([this, fd, stopFd, done, peerText] {
                               Serve(fd, stopFd, peerText);
                               shutdown(fd, SHUT_RDWR);  // the client sees the end now; the fd is closed when reaped
                               done->store(true);
                             }),
                             fd, address, done});
  }

  for (auto &w : workers) shutdown(w.fd, SHUT_RDWR);
  reap(true);
}

void Listener::Serve(int fd, int stopFd, const std::string &peer) {
  ConnectionState connection;
  std::string body;
  for (;;) {
    unsigned char header[4];
    const Read first = ReadExact(fd, reinterpret_cast<char *>(header), sizeof header, stopFd, limits_.idleMs);
    if (first == Read::kIdle) ++state_.counters.connectionsClosedIdle;
    if (first != Read::kOk) return;
    const size_t length = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) | (size_t{header[2]} << 8) |
                          size_t{header[3]};
    if (length == 0 || length > kFrameLimit) {
      ++state_.counters.connectionsClosedBadFrame;
      state_.Say("closing a connection: frame of " + std::to_string(length) + " bytes");
      return;
    }
    body.assign(length, '\0');
    if (ReadExact(fd, &body[0], length, stopFd, kFrameTimeoutMs) != Read::kOk) return;

    state_.LogRequest(peer, body);
    std::string answer = Dispatch(state_, connection, Record::Parse(body)).Text();
    state_.LogAnswer(peer, body, answer);

    switch (faults_.kind) {
      case Faults::kDelay:
        if (!Pause(faults_.value, stopFd)) return;
        break;
      case Faults::kOversize:
        answer += std::string(static_cast<size_t>(faults_.value), 'x') + "|";
        break;
      case Faults::kCloseMidAnswer: {
        const std::string frame = Frame(answer);
        WriteAll(fd, frame.data(), 4 + answer.size() / 2);
        return;
      }
      case Faults::kDoubleAnswer: {
        const std::string twice = Frame(answer) + Frame(answer);  // one write: both arrive together
        if (!WriteAll(fd, twice.data(), twice.size())) return;
        continue;
      }
      case Faults::kNone:
        break;
    }
    const std::string frame = Frame(answer);
    if (!WriteAll(fd, frame.data(), frame.size())) return;
  }
}

}  // namespace sim
