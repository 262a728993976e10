#include "listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sim {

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

int DefaultLoops(int cpus) { return std::max(2, std::min(kMostLoops, kLoopsPerCore * std::max(1, cpus))); }

void Listener::Run(int stopFd) {
  // The cores this process may run on (taskset, cgroups), not those of the machine.
  cpu_set_t cpus;
  const int allowed = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  const int count = limits_.loops > 0 ? limits_.loops : DefaultLoops(allowed);
  ConnectionSlots slots(limits_.total, limits_.perAddress);
  std::vector<std::unique_ptr<EventLoop>> loops;
  std::vector<std::unique_ptr<ConnectionSet>> sets;
  std::vector<int> ownSockets;
  for (int i = 0; i < count; ++i) {
    // The first loop takes the socket that listened first, the others one of their own on that port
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
    auto loop = std::make_unique<EventLoop>();
    auto set = std::make_unique<ConnectionSet>(*loop, state_, slots, faults_, limits_.time);
    if (!loop->Open(stopFd) || !set->Listen(listenFd)) {
      state_.Say("cannot start an event loop: " + std::string(std::strerror(errno)));
      break;
    }
    loop->Start(set.get());
    loops.push_back(std::move(loop));
    sets.push_back(std::move(set));
  }
  // The loops accept and serve; they end when stopFd becomes readable.
  for (auto &loop : loops) loop->Join();
  loops.clear();
  sets.clear();
  for (int fd : ownSockets) close(fd);
}

}  // namespace sim
