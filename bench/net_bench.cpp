// nvx-bench-net: the loopback side of `make bench`.
//   nvx-bench-net echo --answer FILE [--loops N]
//       a trivial server on 127.0.0.1 (a free port, printed as "listening on 127.0.0.1:PORT"): one epoll
//       loop per core it may run on (sched_getaffinity), each with a listening socket of its own on the
//       port (SO_REUSEPORT), answers every request frame with the frame of FILE's bytes at once. The
//       floor for the login server and for the engine's transport: the same frames, no work between them.
//   nvx-bench-net drive --port P --requests FILE --clients C --seconds S [--connect] [--expect-accepted]
//                       [--server-pid PID]
//       C client threads, each sending request frames (line i of FILE for client i, cycling) and waiting
//       for each answer, on one persistent connection or (--connect) a connection of its own per request,
//       for S seconds. A request's time runs from before its connect (if any) to its answer, as a login's
//       in nvx-load; the close comes after, with SO_LINGER 0, so that no TIME_WAIT of the client's limits
//       the rate. Prints one JSON object: rate, latency percentiles, errors (a connection refused in its
//       handshake, which the first send finishes as in the transport, counts here), refused connections, and with
//       --server-pid the server's CPU time per request (from /proc/PID/stat) and the client's.
//   nvx-bench-net idle --port P --clients C --seconds S
//       opens C connections and holds them S seconds; prints how many were accepted.
// Only 127.0.0.1; every loop is bounded by its time and its counts. Frames as nvx-sim's: a 4-byte
// big-endian length and the record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxClients = 20000;
constexpr int kMaxSeconds = 600;
// Largest record ReadFrame takes, not counting the 4-byte length: 65536 passes, 65537 does not.
constexpr uint32_t kFrameLimit = 65536;

// Every connection takes a descriptor, and the usual soft limit is far below kMaxClients. A
// process may raise its soft limit up to the hard one without privileges; if that fails, the run
// goes on with the old limit.
void RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The record "hello" becomes the bytes 0 0 0 5 and then its text, 9 bytes in all. The explicit
// length 4 is needed because the prefix contains zero bytes.
std::string Frame(const std::string &record) {
  const uint32_t n = htonl(static_cast<uint32_t>(record.size()));
  std::string frame(reinterpret_cast<const char *>(&n), 4);
  return frame + record;
}

// A connection to 127.0.0.1:port, made as the engine's transport makes one (a socket non-blocking from
// its creation, no delay, connect, and the handshake left to the first send) or, with wait, completed
// here within timeoutMs (a full listen queue drops the handshake, which the system would otherwise retry
// for minutes); or -1.
int Connect(int port, bool wait, int timeoutMs = 3000) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    pollfd ready{fd, POLLOUT, 0};
    if (errno != EINPROGRESS ||
        (wait && (poll(&ready, 1, timeoutMs) != 1 || (ready.revents & (POLLERR | POLLHUP)) != 0))) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

// Sends all of data on a non-blocking socket, waiting for room with poll.
bool SendFrame(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd wait{fd, POLLOUT, 0};
      if (poll(&wait, 1, 3000) != 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Receives exactly size bytes on a non-blocking socket, waiting with poll.
bool ReceiveExactly(int fd, char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, 3000) != 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool ReceiveFrame(int fd, std::string *record) {
  uint32_t n = 0;
  if (!ReceiveExactly(fd, reinterpret_cast<char *>(&n), 4)) return false;
  n = ntohl(n);
  if (n == 0 || n > kFrameLimit) return false;
  record->resize(n);
  return ReceiveExactly(fd, record->data(), n);
}

// Ends a connection with a reset, leaving no TIME_WAIT behind.
void CloseAtOnce(int fd) {
  const linger now{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd);
}

// The CPU time (user and system) a process has used so far, in microseconds; -1 when unknown.
double ProcessCpuUs(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
  }
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double SelfCpuUs() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A file that cannot be opened reads as empty; Drive then has no frames and returns 2.
std::string ReadFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The search starts at 2 because argv[1] is the mode. A name that comes last, with no value after
// it, gives the fallback, and the first match wins.
const char *Option(int argc, char **argv, const char *name, const char *fallback) {
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}
bool Flag(int argc, char **argv, const char *name) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}
// The fallback is not checked against the range, so Drive can use port 0 to mean "not given". Text
// that is not a number parses as 0, which every caller's lower bound of 1 rejects. An out-of-range
// value ends the process with status 2.
long Number(int argc, char **argv, const char *name, long fallback, long low, long high) {
  const char *text = Option(argc, argv, name, nullptr);
  if (text == nullptr) return fallback;
  const long value = std::strtol(text, nullptr, 10);
  if (value < low || value > high) {
    std::fprintf(stderr, "nvx-bench-net: %s %s is out of range (%ld to %ld)\n", name, text, low, high);
    std::exit(2);
  }
  return value;
}

// The cores this process may run on.
int AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

int Listen(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4096) != 0) {
    std::perror("nvx-bench-net echo");
    std::exit(1);
  }
  return fd;
}

// One loop: accepts on its own listening socket and answers each whole request frame at once.
void EchoLoop(int listener, const std::string &frame) {
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
  struct Connection {
    std::string in;   // bytes of a frame not yet whole
    std::string out;  // answer bytes the socket had no room for
  };
  std::vector<Connection> connections;
  std::vector<epoll_event> ready(256);
  char buffer[65536];
  const int one = 1;
  for (;;) {
    const int n = epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), -1);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[static_cast<size_t>(i)].data.fd;
      if (fd == listener) {
        for (int k = 0; k < 64; ++k) {
          const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          if (static_cast<size_t>(client) >= connections.size()) connections.resize(static_cast<size_t>(client) + 1024);
          connections[static_cast<size_t>(client)] = Connection{};
          epoll_event add{};
          add.events = EPOLLIN | EPOLLRDHUP;
          add.data.fd = client;
          epoll_ctl(poller, EPOLL_CTL_ADD, client, &add);
        }
        continue;
      }
      Connection &c = connections[static_cast<size_t>(fd)];
      bool closed = false;
      for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
          c.in.append(buffer, static_cast<size_t>(got));
          if (static_cast<size_t>(got) < sizeof buffer) break;
        } else {
          closed = got == 0 || (errno != EAGAIN && errno != EINTR);
          break;
        }
      }
      // Every whole frame gets the answer.
      size_t used = 0;
      while (c.in.size() - used >= 4) {
        uint32_t length = 0;
        std::memcpy(&length, c.in.data() + used, 4);
        length = ntohl(length);
        if (length == 0 || length > kFrameLimit) {
          closed = true;
          break;
        }
        if (c.in.size() - used < 4 + length) break;
        used += 4 + length;
        c.out += frame;
      }
      c.in.erase(0, used);
      while (!closed && !c.out.empty()) {
        const ssize_t sent = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (sent > 0) {
          c.out.erase(0, static_cast<size_t>(sent));
        } else {
          closed = sent < 0 && errno != EAGAIN && errno != EINTR;
          break;  // a full socket keeps the rest until the client reads (it waits for its answer first)
        }
      }
      if (closed || (ready[static_cast<size_t>(i)].events & (EPOLLHUP | EPOLLERR)) != 0) {
        epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        c = Connection{};
      }
    }
  }
}

int Echo(int argc, char **argv) {
  const char *answerPath = Option(argc, argv, "--answer", nullptr);
  if (answerPath == nullptr) return 2;
  std::string answer = ReadFile(answerPath);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  const std::string frame = Frame(answer);
  RaiseDescriptorLimit();
  const int loops = static_cast<int>(Number(argc, argv, "--loops", AllowedCores(), 1, 256));
  std::vector<int> listeners{Listen(0)};
  sockaddr_in address {};
  socklen_t length = sizeof address;
  getsockname(listeners[0], reinterpret_cast<sockaddr *>(&address), &length);
  for (int i = 1; i < loops; ++i) listeners.push_back(Listen(ntohs(address.sin_port)));
  std::printf("listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  std::vector<std::thread> threads;
  for (const int listener : listeners) threads.emplace_back(EchoLoop, listener, std::cref(frame));
  for (std::thread &t : threads) t.join();
  return 0;
}

// One client's results. Each thread writes only its own element and Drive reads them after the
// joins, so no lock is needed. refused counts failed connects, errors counts broken exchanges, and
// refusedAnswers counts complete answers without the "Y", which still have a latency entry.
struct ClientFigures {
  std::vector<double> latenciesUs;
  long long errors = 0;
  long long refused = 0;
  long long refusedAnswers = 0;
};

int Drive(int argc, char **argv) {
  const int port = static_cast<int>(Number(argc, argv, "--port", 0, 1, 65535));
  const int clients = static_cast<int>(Number(argc, argv, "--clients", 1, 1, kMaxClients));
  const double seconds = static_cast<double>(Number(argc, argv, "--seconds", 2, 1, kMaxSeconds));
  const bool perRequest = Flag(argc, argv, "--connect");
  const bool expectAccepted = Flag(argc, argv, "--expect-accepted");
  const char *requestsPath = Option(argc, argv, "--requests", nullptr);
  if (port == 0 || requestsPath == nullptr) {
    std::fprintf(stderr, "nvx-bench-net drive: --port and --requests are required\n");
    return 2;
  }
  std::vector<std::string> frames;
  std::istringstream lines(ReadFile(requestsPath));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) frames.push_back(Frame(line));
  }
  if (frames.empty()) return 2;
  RaiseDescriptorLimit();
  std::vector<ClientFigures> figures(static_cast<size_t>(clients));
  std::atomic<int> ready{0};
  // The start: every client waits on it asleep (4096 clients polling a flag would starve 2 cores).
  std::mutex goMutex;
  std::condition_variable goSignal;
  bool go = false;
  Clock::time_point stop;
  std::vector<std::thread> threads;
  size_t answerBytes = 0;
  std::mutex answerMutex;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ClientFigures &mine = figures[static_cast<size_t>(c)];
      mine.latenciesUs.reserve(clients > 64 ? 1024 : 1 << 16);  // 4096 clients: no 2 GiB of reserve
      const std::string &frame = frames[static_cast<size_t>(c) % frames.size()];
      int fd = perRequest ? -1 : Connect(port, true);
      ++ready;
      {
        std::unique_lock<std::mutex> lock(goMutex);
        goSignal.wait(lock, [&] { return go; });
      }
      std::string answer;
      while (Clock::now() < stop) {
        const Clock::time_point t0 = Clock::now();
        if (fd < 0) fd = Connect(port, false);
        if (fd < 0) {
          ++mine.refused;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        if (!SendFrame(fd, frame) || !ReceiveFrame(fd, &answer)) {
          ++mine.errors;
          CloseAtOnce(fd);
          fd = -1;
          continue;
        }
        mine.latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (perRequest) {
          CloseAtOnce(fd);
          fd = -1;
        }
        if (expectAccepted) {
          // Field 3 of an accepted answer is "Y".
          size_t field = 0, pos = 0;
          while (field < 3 && pos != std::string::npos) {
            pos = answer.find('|', pos);
            if (pos != std::string::npos) ++pos;
            ++field;
          }
          if (pos == std::string::npos || answer.compare(pos, 2, "Y|") != 0) ++mine.refusedAnswers;
        }
        if (c == 0 && answerBytes == 0) {
          std::lock_guard<std::mutex> lock(answerMutex);
          answerBytes = answer.size();
        }
      }
      if (fd >= 0) close(fd);
    });
  }
  while (ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const long serverPid = Number(argc, argv, "--server-pid", 0, 0, 1L << 30);
  const double serverCpu0 = serverPid > 0 ? ProcessCpuUs(serverPid) : -1;
  const double clientCpu0 = SelfCpuUs();
  const Clock::time_point start = Clock::now();
  stop = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  {
    std::lock_guard<std::mutex> lock(goMutex);
    go = true;
  }
  goSignal.notify_all();
  for (std::thread &t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double serverCpu = serverPid > 0 && serverCpu0 >= 0 ? ProcessCpuUs(serverPid) - serverCpu0 : -1;
  const double clientCpu = SelfCpuUs() - clientCpu0;
  std::vector<double> all;
  long long errors = 0, refused = 0, refusedAnswers = 0;
  for (const ClientFigures &f : figures) {
    all.insert(all.end(), f.latenciesUs.begin(), f.latenciesUs.end());
    errors += f.errors;
    refused += f.refused;
    refusedAnswers += f.refusedAnswers;
  }
  std::sort(all.begin(), all.end());
  auto at = [&](double q) {
    if (all.empty()) return 0.0;
    size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(all.size())));
    rank = std::clamp<size_t>(rank, 1, all.size());
    return all[rank - 1];
  };
  std::printf("{\"clients\":%d,\"mode\":\"%s\",\"seconds\":%.3f,\"requests\":%zu,\"per_second\":%.1f,"
              "\"p50_us\":%.2f,\"p90_us\":%.2f,\"p99_us\":%.2f,\"max_us\":%.2f,\"errors\":%lld,\"refused\":%lld,"
              "\"refused_answers\":%lld,\"request_bytes\":%zu,\"answer_bytes\":%zu,\"server_cpu_us_per_request\":%.3f,"
              "\"client_cpu_us_per_request\":%.3f,\"cores\":%d}\n",
              clients, perRequest ? "connect" : "persistent", elapsed, all.size(),
              static_cast<double>(all.size()) / elapsed, at(0.5), at(0.9), at(0.99), all.empty() ? 0.0 : all.back(),
              errors, refused, refusedAnswers, frames[0].size() - 4, answerBytes,
              serverCpu >= 0 && !all.empty() ? serverCpu / static_cast<double>(all.size()) : -1.0,
              all.empty() ? -1.0 : clientCpu / static_cast<double>(all.size()), AllowedCores());
  return 0;
}

int Idle(int argc, char **argv) {
  const int port = static_cast<int>(Number(argc, argv, "--port", 0, 1, 65535));
  const int clients = static_cast<int>(Number(argc, argv, "--clients", 1, 1, kMaxClients));
  const long seconds = Number(argc, argv, "--seconds", 2, 1, kMaxSeconds);
  RaiseDescriptorLimit();
  std::vector<int> fds;
  int failed = 0;
  for (int c = 0; c < clients; ++c) {
    const int fd = Connect(port, true);
    if (fd < 0) ++failed;
    else fds.push_back(fd);
  }
  std::printf("{\"opened\":%zu,\"failed\":%d}\n", fds.size(), failed);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // A connection the server closed at once reads as EOF now.
  int open = 0;
  for (int fd : fds) {
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
    close(fd);
  }
  std::printf("{\"still_open\":%d}\n", open);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "echo") == 0) return Echo(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "drive") == 0) return Drive(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "idle") == 0) return Idle(argc, argv);
  std::fprintf(stderr, "usage: nvx-bench-net echo|drive|idle ... (see the top of bench/net_bench.cpp)\n");
  return 2;
}
