// nvx-bench-net: the loopback side of `make bench`.
//   nvx-bench-net echo --answer FILE
//       a trivial server on 127.0.0.1 (a free port, printed as "listening on 127.0.0.1:PORT"): a thread per
//       connection answers every request frame with the frame of FILE's bytes at once. The floor for the
//       login server and for the engine's transport: the same frames, no work between them.
//   nvx-bench-net drive --port P --requests FILE --clients C --seconds S [--connect] [--expect-accepted]
//       C client threads, each sending request frames (line i of FILE for client i, cycling) and waiting
//       for each answer, on one persistent connection or (--connect) a connection of its own per request,
//       for S seconds. Prints one JSON object: rate, latency percentiles, errors, refused connections.
//   nvx-bench-net idle --port P --clients C --seconds S
//       opens C connections and holds them S seconds; prints how many were accepted.
// Only 127.0.0.1; every loop is bounded by its time and its counts. Frames as nvx-sim's: a 4-byte
// big-endian length and the record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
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

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed connection into an error return; without it SIGPIPE would end the
// whole process.
bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Returns true only when all size bytes have arrived. A peer that closes first makes recv return
// 0, which counts as failure even in the middle of a record.
bool ReadAll(int fd, char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The record "hello" becomes the bytes 0 0 0 5 and then its text, 9 bytes in all. The explicit
// length 4 is needed because the prefix contains zero bytes.
std::string Frame(const std::string &record) {
  const uint32_t n = htonl(static_cast<uint32_t>(record.size()));
  std::string frame(reinterpret_cast<const char *>(&n), 4);
  return frame + record;
}

// The length is checked before the buffer is resized, so a bad prefix cannot cause a huge
// allocation. After false the position in the stream is unknown, so the caller has to close the
// connection.
bool ReadFrame(int fd, std::string *record) {
  uint32_t n = 0;
  if (!ReadAll(fd, reinterpret_cast<char *>(&n), 4)) return false;
  n = ntohl(n);
  if (n == 0 || n > kFrameLimit) return false;
  record->resize(n);
  return ReadAll(fd, record->data(), n);
}

// A connection to 127.0.0.1:port within timeoutMs (a full listen queue drops the handshake, which the
// system would otherwise retry for minutes), or -1.
int Connect(int port, int timeoutMs = 3000) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Non-blocking for the handshake only, so that poll can limit the wait.
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    pollfd wait{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // EINPROGRESS means the handshake is under way. poll returns 0 on timeout, and it also reports
    // a failed handshake as ready, so SO_ERROR has to tell success from failure.
    if (errno != EINPROGRESS || poll(&wait, 1, timeoutMs) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      close(fd);
      return -1;
    }
  }
  // Back to blocking mode: WriteAll and ReadAll treat EAGAIN as a failure and would give up
  // whenever the peer was not ready.
  fcntl(fd, F_SETFL, flags);
  // Without this, small frames could be held back waiting for acknowledgements, and the latencies
  // would show that delay.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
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

int Echo(int argc, char **argv) {
  const char *answerPath = Option(argc, argv, "--answer", nullptr);
  if (answerPath == nullptr) return 2;
  std::string answer = ReadFile(answerPath);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  // Built once and only read by the connection threads, so an answer costs no more than its send.
  const std::string frame = Frame(answer);
  RaiseDescriptorLimit();
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0, so bind picks a free port and getsockname writes the chosen one back into
  // address for the line printed below.
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 4096) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    std::perror("nvx-bench-net echo");
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
  // Output to a pipe is buffered and this loop does not normally end, so without the flush a
  // script waiting for the port would not see it.
  std::fflush(stdout);
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) {
      // These leave the listener usable: a signal, a client gone before it was accepted, or no
      // free descriptor until a connection thread closes one.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
      return 1;
    }
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The thread owns fd and closes it when the client hangs up or sends a bad frame. The loop
    // body is empty because its condition does both the reading and the answering.
    std::thread([fd, &frame] {
      std::string request;
      while (ReadFrame(fd, &request) && WriteAll(fd, frame.data(), frame.size())) {
      }
      close(fd);
    }).detach();
  }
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

// Prepares the frames, starts all clients and holds them at a gate until each is ready, then opens
// it with a common deadline, joins them and merges their figures into one JSON line.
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
  // Sized before any thread starts and never resized, since the threads keep references to its
  // elements.
  std::vector<ClientFigures> figures(static_cast<size_t>(clients));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Not atomic: it is set before go is stored, and the threads read it only after they have seen
  // go as true. Setting it after go would be a data race.
  Clock::time_point stop;
  std::vector<std::thread> threads;
  size_t answerBytes = 0;
  std::mutex answerMutex;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ClientFigures &mine = figures[static_cast<size_t>(c)];
      mine.latenciesUs.reserve(1 << 16);
      const std::string &frame = frames[static_cast<size_t>(c) % frames.size()];
      // Persistent clients connect before the clock starts, so these handshakes are not measured.
      // One that fails here is tried again in the loop and counted there if it fails again.
      int fd = perRequest ? -1 : Connect(port);
      ++ready;
      while (!go.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::string answer;
      // Checked only between requests, so one already under way at the deadline is finished and
      // counted.
      while (Clock::now() < stop) {
        // Taken before any connect, so with --connect a latency covers the handshake, the exchange
        // and the close.
        const Clock::time_point t0 = Clock::now();
        if (fd < 0) fd = Connect(port);
        if (fd < 0) {
          ++mine.refused;
          // Keeps a client that cannot connect from spinning; the failed attempt adds no latency
          // entry.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        if (!WriteAll(fd, frame.data(), frame.size()) || !ReadFrame(fd, &answer)) {
          ++mine.errors;
          // A broken exchange may leave half a frame in the stream, so the connection is dropped
          // and the next pass opens another.
          close(fd);
          fd = -1;
          continue;
        }
        if (perRequest) {
          close(fd);
          fd = -1;
        }
        mine.latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (expectAccepted) {
          // Field 3 of an accepted answer is "Y".
          size_t field = 0, pos = 0;
          // Each pass moves pos past one more delimiter: for "0|1|2|Y|4|" it goes 2, 4, 6, where
          // "Y|" is found. An answer with fewer than three delimiters ends at npos and counts as
          // refused.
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
  const Clock::time_point start = Clock::now();
  stop = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (std::thread &t : threads) t.join();
  // Measured after the joins, so the rate also allows for the time of requests that ran past the
  // deadline.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  long long errors = 0, refused = 0, refusedAnswers = 0;
  for (const ClientFigures &f : figures) {
    all.insert(all.end(), f.latenciesUs.begin(), f.latenciesUs.end());
    errors += f.errors;
    refused += f.refused;
    refusedAnswers += f.refusedAnswers;
  }
  std::sort(all.begin(), all.end());
  // Nearest-rank percentile of the sorted list: with 5 samples, q 0.5 gives ceil(2.5) = 3 and so
  // all[2]. The clamp keeps the rank inside the list, and an empty list gives 0.
  auto at = [&](double q) {
    if (all.empty()) return 0.0;
    size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(all.size())));
    rank = std::clamp<size_t>(rank, 1, all.size());
    return all[rank - 1];
  };
  // request_bytes is the first frame's record without its 4-byte prefix, and answer_bytes is the
  // size of client 0's first answer, so with differing lines they are samples, not averages.
  std::printf("{\"clients\":%d,\"mode\":\"%s\",\"seconds\":%.3f,\"requests\":%zu,\"per_second\":%.1f,"
              "\"p50_us\":%.2f,\"p90_us\":%.2f,\"p99_us\":%.2f,\"max_us\":%.2f,\"errors\":%lld,\"refused\":%lld,"
              "\"refused_answers\":%lld,\"request_bytes\":%zu,\"answer_bytes\":%zu}\n",
              clients, perRequest ? "connect" : "persistent", elapsed, all.size(),
              static_cast<double>(all.size()) / elapsed, at(0.5), at(0.9), at(0.99), all.empty() ? 0.0 : all.back(),
              errors, refused, refusedAnswers, frames[0].size() - 4, answerBytes);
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
    const int fd = Connect(port);
    if (fd < 0) ++failed;
    else fds.push_back(fd);
  }
  std::printf("{\"opened\":%zu,\"failed\":%d}\n", fds.size(), failed);
  // Lets a reader see the opened count while the connections are still being held.
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // A connection the server closed at once reads as EOF now.
  int open = 0;
  for (int fd : fds) {
    char byte;
    // MSG_DONTWAIT keeps this from blocking on a quiet connection: EAGAIN means still open, 0
    // means the server closed it. A connection with a byte waiting is not counted as open.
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
