#include "listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "dispatch.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Bound on the wait for the rest of a frame once its first byte came, and for a client to take more of
// an answer it has begun to receive.
constexpr auto kFrameTimeout = std::chrono::milliseconds(10000);
// How often a loop looks for connections past their time limits.
constexpr int kSweepMs = 100;
constexpr size_t kHeaderSize = 4;
constexpr int kEventsPerWait = 256;

std::string AddressText(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

void AppendFrame(std::string *out, const std::string &record) {
  const size_t n = record.size();
  const char header[kHeaderSize] = {static_cast<char>((n >> 24) & 0xff), static_cast<char>((n >> 16) & 0xff),
                                    static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
  out->append(header, kHeaderSize);
  out->append(record);
}

// One client connection, owned by one loop.
struct Connection {
  int fd = -1;  // -1 once closed (its memory is freed after the loop's current batch of events)
  uint32_t address = 0;
  std::string peer;  // "127.0.0.1:40512", for the exchange log
  ConnectionState state;
  std::string in;         // bytes received that do not make a whole frame yet
  std::string out;        // the answer, or what of it is not sent yet
  size_t outSent = 0;
  bool held = false;      // a delayed answer waits for heldUntil
  Clock::time_point heldUntil;
  bool closeAfterSend = false;
  uint32_t events = 0;    // what the loop's epoll waits for on fd
  Clock::time_point lastActivity;  // accepted, a byte received, or an answer sent
};

}  // namespace

// An event loop: a thread with an epoll set of the connections it accepted.
class EventLoop {
 public:
  EventLoop(Listener &listener, ServerState &state, const Faults &faults, const ConnectionLimits &limits)
      : listener_(listener), state_(state), faults_(faults), limits_(limits) {}
  ~EventLoop() {
    if (epoll_ >= 0) close(epoll_);
  }

  // Starts the loop's thread; it accepts from listenFd (its own socket on the server's port, or one it
  // shares, each loop woken alone) until stopFd becomes readable.
  bool Start(int listenFd, int stopFd) {
    listenFd_ = listenFd;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return false;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = &stopTag_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, stopFd, &e);
    e.events = EPOLLIN | EPOLLEXCLUSIVE;
    e.data.ptr = &listenTag_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listenFd, &e) != 0) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    epoll_event events[kEventsPerWait];
    auto lastSweep = Clock::now();
    for (;;) {
      const int n = epoll_wait(epoll_, events, kEventsPerWait, kSweepMs);
      if (n < 0 && errno != EINTR) break;
      bool stop = false;
      for (int i = 0; i < n; ++i) {
        void *tag = events[i].data.ptr;
        if (tag == &stopTag_) {
          stop = true;
        } else if (tag == &listenTag_) {
          Accept();
        } else {
          Connection *c = static_cast<Connection *>(tag);
          if (c->fd < 0) continue;
          if ((events[i].events & EPOLLOUT) != 0 && Send(c)) Serve(c);
          if (c->fd >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) Receive(c);
        }
      }
      FreeClosed();
      if (stop) break;
      const auto now = Clock::now();
      if (now - lastSweep >= std::chrono::milliseconds(kSweepMs)) {
        Sweep(now);
        FreeClosed();
        lastSweep = now;
      }
    }
    for (auto &entry : connections_) Close(entry.second.get());
    FreeClosed();
  }

  // Takes the connections waiting on the listening socket (a bounded batch, so that the loop's own
  // connections are not kept waiting).
  void Accept() {
    for (int i = 0; i < 64; ++i) {
      sockaddr_in peer{};
      socklen_t peerLength = sizeof peer;
      const int fd =
          accept4(listenFd_, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: none left; EMFILE and the like: again on the next readiness
      }
      const uint32_t address = peer.sin_addr.s_addr;
      if (!listener_.Admit(address)) {
        close(fd);
        continue;
      }
      ++state_.counters.connectionsAccepted;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Add(fd, address, AddressText(address) + ":" + std::to_string(ntohs(peer.sin_port)));
    }
  }

  void Add(int fd, uint32_t address, std::string peer) {
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->address = address;
    c->peer = std::move(peer);
    c->lastActivity = Clock::now();
    c->events = EPOLLIN;
    epoll_event e{};
    e.events = c->events;
    e.data.ptr = c.get();
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &e) != 0) {
      close(c->fd);
      listener_.Release(c->address);
      return;
    }
    Connection *key = c.get();
    connections_.emplace(key, std::move(c));
  }

  void Watch(Connection *c, uint32_t events) {
    if (c->events == events) return;
    c->events = events;
    epoll_event e{};
    e.events = events;
    e.data.ptr = c;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &e);
  }

  void Close(Connection *c) {
    if (c->fd < 0) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
    shutdown(c->fd, SHUT_RDWR);
    close(c->fd);
    c->fd = -1;
    listener_.Release(c->address);
    closed_.push_back(c);
  }

  void FreeClosed() {
    for (Connection *c : closed_) connections_.erase(c);
    closed_.clear();
  }

  void Receive(Connection *c) {
    for (;;) {
      const ssize_t r = recv(c->fd, buffer_, sizeof buffer_, 0);
      if (r > 0) {
        c->in.append(buffer_, static_cast<size_t>(r));
        c->lastActivity = Clock::now();
        if (c->in.size() >= kHeaderSize + kFrameLimit) break;  // a whole frame at most, then serve it
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      Close(c);  // end of stream or error
      return;
    }
    Serve(c);
  }

  // Answers the frames that wait, one at a time: a frame is served once the answer before it is gone.
  void Serve(Connection *c) {
    while (c->fd >= 0 && c->out.empty() && !c->held && c->in.size() >= kHeaderSize) {
      const unsigned char *h = reinterpret_cast<const unsigned char *>(c->in.data());
      const size_t length = (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | size_t{h[3]};
      if (length == 0 || length > kFrameLimit) {
        ++state_.counters.connectionsClosedBadFrame;
        state_.Say("closing a connection: frame of " + std::to_string(length) + " bytes");
        Close(c);
        return;
      }
      if (c->in.size() < kHeaderSize + length) break;
      const std::string body = c->in.substr(kHeaderSize, length);
      c->in.erase(0, kHeaderSize + length);

      state_.LogRequest(c->peer, body);
      std::string answer = Dispatch(state_, c->state, Record::Parse(body)).Text();
      state_.LogAnswer(c->peer, body, answer);
      Commit(c, std::move(answer));
    }
    // Whether more may be read: not while an answer waits to go out.
    if (c->fd >= 0) Watch(c, !c->out.empty() ? (c->held ? 0u : static_cast<uint32_t>(EPOLLOUT)) : EPOLLIN);
  }

  // Puts answer on its way, with the fault the server was told to commit.
  void Commit(Connection *c, std::string answer) {
    c->out.clear();
    c->outSent = 0;
    switch (faults_.kind) {
      case Faults::kDelay:
        AppendFrame(&c->out, answer);
        c->held = true;
        c->heldUntil = Clock::now() + std::chrono::milliseconds(faults_.value);
        return;
      case Faults::kOversize:
        answer += std::string(static_cast<size_t>(faults_.value), 'x') + "|";
        AppendFrame(&c->out, answer);
        break;
      case Faults::kCloseMidAnswer:
        AppendFrame(&c->out, answer);
        c->out.resize(kHeaderSize + answer.size() / 2);
        c->closeAfterSend = true;
        break;
      case Faults::kDoubleAnswer:
        AppendFrame(&c->out, answer);  // both frames in one write: they arrive together
        AppendFrame(&c->out, answer);
        break;
      case Faults::kNone:
        AppendFrame(&c->out, answer);
        break;
    }
    Send(c);
  }

  // Sends what is left of the answer; true once it is all gone (and the connection still open).
  bool Send(Connection *c) {
    while (c->outSent < c->out.size()) {
      const ssize_t n = send(c->fd, c->out.data() + c->outSent, c->out.size() - c->outSent, MSG_NOSIGNAL);
      if (n > 0) {
        c->outSent += static_cast<size_t>(n);
        c->lastActivity = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Watch(c, EPOLLOUT);
        return false;
      }
      Close(c);
      return false;
    }
    c->out.clear();
    c->outSent = 0;
    c->lastActivity = Clock::now();
    if (c->closeAfterSend) {
      Close(c);
      return false;
    }
    Watch(c, EPOLLIN);
    return true;
  }

  // Closes the connections past their limits and sends the delayed answers that are due.
  void Sweep(Clock::time_point now) {
    const auto idle = std::chrono::milliseconds(limits_.idleMs);
    for (auto &entry : connections_) {
      Connection *c = entry.second.get();
      if (c->fd < 0) continue;
      if (c->held) {
        if (now >= c->heldUntil) {
          c->held = false;
          if (Send(c)) Serve(c);
        }
      } else if (!c->out.empty()) {
        // An answer on its way: a client that stops reading it is closed like one that stops sending.
        if (now - c->lastActivity >= kFrameTimeout) Close(c);
      } else if (c->in.empty() && now - c->lastActivity >= idle) {
        // A request that came in just now (not read yet) is served, not cut off.
        int waiting = 0;
        if (ioctl(c->fd, FIONREAD, &waiting) == 0 && waiting > 0) {
          Receive(c);
          continue;
        }
        ++state_.counters.connectionsClosedIdle;
        Close(c);
      } else if (!c->in.empty() && now - c->lastActivity >= kFrameTimeout) {
        Close(c);
      }
    }
  }

  Listener &listener_;
  ServerState &state_;
  const Faults &faults_;
  const ConnectionLimits &limits_;
  int epoll_ = -1;
  int listenFd_ = -1;
  char stopTag_ = 0;
  char listenTag_ = 0;
  std::thread thread_;
  std::unordered_map<Connection *, std::unique_ptr<Connection>> connections_;
  std::vector<Connection *> closed_;
  char buffer_[64 * 1024];
};

namespace {

// A listening socket on 127.0.0.1:port (never reachable from another machine). SO_REUSEPORT lets every
// event loop listen on a socket of its own on the same port: the kernel spreads new connections over
// them, where one shared socket hands a burst of clients to the few loops that happen to be awake.
int OpenListeningSocket(int port, std::string *error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, kListenBacklog) != 0) {
    *error = std::string("127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Takes 127.0.0.1:*port for this process alone: a bind without SO_REUSEPORT fails beside any socket bound
// there, so a second simulator (or anything else) on the port is found before the loops' sockets, which
// share the port among themselves, are opened. On success *port is the port taken (0: a free one).
bool ProbePort(int *port, std::string *error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // connections of an earlier run in TIME_WAIT
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    const int why = errno;
    *error = "127.0.0.1:" + std::to_string(*port) + ": " +
             (why == EADDRINUSE ? std::string("the port is in use by another process") : std::strerror(why));
    close(fd);
    return false;
  }
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  *port = ntohs(address.sin_port);
  close(fd);
  return true;
}

}  // namespace

Listener::Listener(ServerState &state, Faults faults, ConnectionLimits limits)
    : state_(state), faults_(faults), limits_(limits) {}

Listener::~Listener() {
  if (listenFd_ >= 0) close(listenFd_);
}

bool Listener::Listen(int port, std::string *error) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
      getrlimit(RLIMIT_NOFILE, &files);
    }
    descriptorLimit_ = files.rlim_cur == RLIM_INFINITY ? 0x7fffffffL : static_cast<long>(files.rlim_cur);
    // Room for the listening socket, the loops' epoll sets, the console, the logs and the PKI files.
    constexpr long kSpareDescriptors = 64;
    if (descriptorLimit_ - kSpareDescriptors < limits_.total) {
      limits_.total = static_cast<int>(std::max(1L, descriptorLimit_ - kSpareDescriptors));
    }
  }
  if (!ProbePort(&port, error)) return false;
  listenFd_ = OpenListeningSocket(port, error);
  if (listenFd_ < 0) return false;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &length);
  port_ = ntohs(address.sin_port);
  return true;
}

bool Listener::Admit(uint32_t address) {
  std::lock_guard<std::mutex> lock(slotsMutex_);
  if (open_ >= limits_.total) {
    ++state_.counters.connectionsRefusedFull;
    state_.Say("refusing a connection: " + std::to_string(limits_.total) + " already open");
    return false;
  }
  int &fromAddress = openByAddress_[address];
  if (fromAddress >= limits_.perAddress) {
    ++state_.counters.connectionsRefusedPerAddress;
    state_.Say("refusing a connection from " + AddressText(address) + ": " + std::to_string(limits_.perAddress) +
               " already open from there");
    return false;
  }
  ++fromAddress;
  ++open_;
  return true;
}

void Listener::Release(uint32_t address) {
  std::lock_guard<std::mutex> lock(slotsMutex_);
  --open_;
  const auto it = openByAddress_.find(address);
  if (it != openByAddress_.end() && --it->second <= 0) openByAddress_.erase(it);
}

void Listener::Run(int stopFd) {
  // Two loops per core by default: a loop whose answer wakes its client is often put aside for it, and
  // a second loop on the core serves meanwhile (measured: persistent logins at 64 clients 1.27x).
  const unsigned count = limits_.loops > 0 ? static_cast<unsigned>(limits_.loops)
                                           : std::max(2u, std::min(64u, 2 * std::thread::hardware_concurrency()));
  std::vector<int> ownSockets;
  for (unsigned i = 0; i < count; ++i) {
    // The first loop takes the socket that chose the port, the others one of their own on that port
    // (or, if the system refuses one, share the first).
    int listenFd = listenFd_;
    if (i > 0) {
      std::string error;
      const int own = OpenListeningSocket(port_, &error);
      if (own >= 0) {
        ownSockets.push_back(own);
        listenFd = own;
      }
    }
    auto loop = std::make_unique<EventLoop>(*this, state_, faults_, limits_);
    if (!loop->Start(listenFd, stopFd)) {
      state_.Say("cannot start an event loop: " + std::string(std::strerror(errno)));
      break;
    }
    loops_.push_back(std::move(loop));
  }
  // The loops accept and serve; they end when stopFd becomes readable.
  for (auto &loop : loops_) loop->Join();
  loops_.clear();
  for (int fd : ownSockets) close(fd);
}

}  // namespace sim
