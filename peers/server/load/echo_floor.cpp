// nvx-sim-echo: the floor nvx-sim is measured against. The same frames over the same loopback, each sent
// back as it came, by the least a server of that shape does: one epoll loop per core of the affinity mask,
// each with a listening socket of its own on the port (SO_REUSEPORT), level-triggered, one recv per
// readiness and one send per frame. No answer is computed, nothing is logged.
//
//   nvx-sim-echo [--port N] [--threads N]      first line: "listening on 127.0.0.1:PORT"; SIGTERM stops it
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kFrameLimit = 65536;
constexpr int kEventsPerWait = 256;

int stopPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 's';
  const ssize_t ignored = write(stopPipe[1], &byte, 1);
  (void)ignored;
}

int OpenListener(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4096) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Client {
  std::string in;
};

void Loop(int listenFd) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = listenFd;
  epoll_ctl(ep, EPOLL_CTL_ADD, listenFd, &e);
  e.data.fd = stopPipe[0];
  epoll_ctl(ep, EPOLL_CTL_ADD, stopPipe[0], &e);
  std::unordered_map<int, Client> clients;
  static thread_local char buffer[64 * 1024];
  epoll_event events[kEventsPerWait];
  for (;;) {
    const int n = epoll_wait(ep, events, kEventsPerWait, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == stopPipe[0]) {
        for (auto &c : clients) close(c.first);
        close(ep);
        return;
      }
      if (fd == listenFd) {
        for (;;) {
          const int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (c < 0) break;
          const int one = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event ce{};
          ce.events = EPOLLIN;
          ce.data.fd = c;
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
          clients[c];
        }
        continue;
      }
      const ssize_t r = recv(fd, buffer, sizeof buffer, 0);
      if (r <= 0) {
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        close(fd);
        clients.erase(fd);
        continue;
      }
      std::string &in = clients[fd].in;
      in.append(buffer, static_cast<size_t>(r));
      size_t used = 0;
      bool bad = false;
      while (in.size() - used >= kHeaderSize) {
        const unsigned char *h = reinterpret_cast<const unsigned char *>(in.data() + used);
        const size_t length = (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
        if (length == 0 || length > kFrameLimit) {
          bad = true;
          break;
        }
        if (in.size() - used < kHeaderSize + length) break;
        // A client of the load waits for each answer, so a send of a small frame completes at once.
        if (send(fd, in.data() + used, kHeaderSize + length, MSG_NOSIGNAL) < 0) bad = true;
        used += kHeaderSize + length;
      }
      in.erase(0, used);
      if (bad) {
        close(fd);
        clients.erase(fd);
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  int port = 0;
  int threads = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::atoi(argv[i + 1]);
  }
  if (threads <= 0) {
    cpu_set_t cpus;
    threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  }
  if (pipe(stopPipe) != 0) return 1;
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  std::vector<int> listeners;
  for (int i = 0; i < threads; ++i) {
    const int fd = OpenListener(port);
    if (fd < 0) {
      std::fprintf(stderr, "nvx-sim-echo: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
      return 1;
    }
    if (port == 0) {
      sockaddr_in a{};
      socklen_t length = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
      port = ntohs(a.sin_port);
    }
    listeners.push_back(fd);
  }
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  std::vector<std::thread> loops;
  for (int fd : listeners) loops.emplace_back(Loop, fd);
  for (auto &t : loops) t.join();
  return 0;
}
