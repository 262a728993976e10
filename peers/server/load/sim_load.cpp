// nvx-sim-load: a small, bounded load client of nvx-sim on 127.0.0.1, speaking its wire format directly
// (no engine), to measure the simulator's capacity. It starts the simulator itself with accounts (and for
// certificate logins a PKI) of its own, runs one scenario for a bounded time, prints one line of figures
// and stops the simulator.
//
//   nvx-sim-load --sim PATH --scenario persistent|new-connection|cert|idle|slow [--clients N] [--seconds S]
//                [--echo] [-- extra nvx-sim arguments]
//
// persistent: N clients, each with one connection, log in with a typed code as fast as answered.
// new-connection: the same, a new connection for every login.
// cert: N clients, each a mode-2 certificate login (prepare and login) per connection.
// idle: N connections held open without a frame; prints the simulator's RSS.
// slow: N connections (every slot) each sending a frame's bytes one every half second; one login beside
// them after 1.5 s, and how many of them the simulator has closed after --seconds.
// --echo: instead of nvx-sim, the echo floor nvx-sim-echo (echo_floor.cpp) over the same loopback (the
// floor of persistent and new-connection).
// --server-cpus LIST: the server runs pinned to these CPUs (taskset -c LIST), the clients anywhere.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "issue.h"
#include "pki.h"
#include "record.h"

// Measures how many logins a server answers per second. The program writes an accounts file into a
// temporary folder, spawns the simulator on a free port and learns that port from its captured
// output. Client threads then run a login loop until a shared deadline, each filling a tally of
// its own, and the tallies are merged into one printed line once the threads have joined. The
// simulator's CPU time and memory are read from /proc, so it has to stay alive until the figures
// are printed; it is stopped after that and the folder removed.
extern char **environ;

namespace {

namespace pki = nvx::pki;
using Clock = std::chrono::steady_clock;
using sim::Record;

// Outside the idle scenario each client is a thread, so this also bounds the threads. The
// simulator serves 10000 connections unless told otherwise, so larger runs need --max-connections
// after "--".
constexpr int kMostClients = 20000;
constexpr int kMostSeconds = 120;

struct Options {
  std::string sim;
  std::string scenario;
  int clients = 1;
  int seconds = 5;
  bool echo = false;
  std::string serverCpus;  // taskset's list for the server, empty: every CPU
  std::vector<std::string> simArgs;
};

// --- the client side of the wire format -------------------------------------------------------------

// Clients connect from 127.0.1.1 to 127.0.1.32 (client c from the (c % 32 + 1)-th), so that many short
// connections do not run out of the ports of one address and no address reaches the simulator's cap.
constexpr int kSourceAddresses = 32;

// Returns a connected blocking socket that the caller closes, or -1 with nothing left open. The
// source address must be bound before connecting, or the kernel would choose it. The source port
// stays 0, so the kernel still picks that. Client 33 gets 33 % 32 + 1 = 2, hence 127.0.1.2.
int Connect(int port, int client) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | static_cast<uint32_t>(client % kSourceAddresses + 1));
  if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  // Sends small frames at once; otherwise Nagle's delay could show up in the latencies.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A server that stops answering makes recv fail after 10 seconds. Without this a client could
  // block past the deadline and the join in RunClients would never return.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, whatever else is asked
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Puts the length in front of the record as 4 bytes, most significant first: a record of 300 bytes
// starts with 00 00 01 2C. Header and record share one buffer, so they normally leave in a single
// send.
bool SendFrame(int fd, const std::string &record) {
  std::string frame(4, '\0');
  const uint32_t n = htonl(static_cast<uint32_t>(record.size()));
  std::memcpy(&frame[0], &n, 4);
  frame += record;
  size_t sent = 0;
  // send may take only part of the frame, so the loop goes on from the first byte not yet taken.
  // MSG_NOSIGNAL turns a closed peer into a false result instead of SIGPIPE.
  while (sent < frame.size()) {
    const ssize_t w = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += static_cast<size_t>(w);
  }
  return true;
}

// Collects exactly size bytes over as many recv calls as it takes. A closed connection (0), an
// error and the receive timeout (-1) all give false, and the bytes read so far are then of no use
// to the caller.
bool ReadExact(int fd, char *data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t r = recv(fd, data + got, size - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool ReadFrame(int fd, std::string *record) {
  unsigned char h[4];
  if (!ReadExact(fd, reinterpret_cast<char *>(h), 4)) return false;
  // Each byte is widened before the shift, so a first byte of 128 or more does not overflow an
  // int. The bytes 00 00 01 2C give 256 + 44 = 300.
  const size_t n = (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
  // The length is checked before memory is taken for it. The upper bound equals the server's
  // kFrameLimit, and an empty record counts as a failure.
  if (n == 0 || n > 65536) return false;
  record->assign(n, '\0');
  return ReadExact(fd, &(*record)[0], n);
}

// Field index of a record, as the server reads it.
std::string Field(const std::string &record, int index) { return Record::Parse(record).Get(index); }

// A record with the given fields set (the rest empty), each followed by '|'.
std::string Build(const std::vector<std::pair<int, std::string>> &fields) {
  Record record;
  for (const auto &f : fields) record.Set(f.first, f.second);
  return record.Text();
}

// --- the simulator or the echo server ---------------------------------------------------------------

struct Server {
  // A pid of -1 means there is no process to stop, and a port of 0 means the simulator never
  // announced one.
  pid_t pid = -1;
  int port = 0;
};

// An unreadable file gives an empty string. StartSim relies on this while it polls, and the /proc
// readers treat it as no figure.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts program with args (under taskset when the server's CPUs are given); its output goes to
// folder/sim.out, whose first line names the port.
Server StartServer(const Options &o, const std::string &folder, const std::string &program,
                   const std::vector<std::string> &more) {
  std::vector<std::string> args;
  if (!o.serverCpus.empty()) args = {"/usr/bin/taskset", "-c", o.serverCpus};
  args.push_back(program);
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const std::string out = folder + "/sim.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Server s;
  if (posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const std::string prefix = "listening on 127.0.0.1:";
  while (s.pid > 0 && Clock::now() < deadline) {
    const std::string text = ReadFile(out);
    if (text.find('\n') != std::string::npos) {
      if (text.compare(0, prefix.size(), prefix) == 0) s.port = std::atoi(text.c_str() + prefix.size());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (s.port == 0)
    std::fprintf(stderr, "nvx-sim-load: %s did not start:\n%s\n", program.c_str(), ReadFile(out).c_str());
  return s;
}

Server StartSim(const Options &o, const std::string &folder, const std::vector<std::string> &more) {
  std::vector<std::string> args = {"--port", "0", "--accounts", folder + "/accounts.txt"};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), o.simArgs.begin(), o.simArgs.end());
  return StartServer(o, folder, o.sim, args);
}

// The echo floor (echo_floor.cpp), built beside this program.
Server StartEcho(const Options &o, const std::string &folder) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return StartServer(o, folder, self.substr(0, self.rfind('/') + 1) + "nvx-sim-echo", {"--port", "0"});
}

// Waits for the process to end as well as signalling it, so no zombie remains and its files are no
// longer in use when the folder is removed. Clearing the pid makes a second call do nothing.
void StopServer(Server &s) {
  if (s.pid <= 0) return;
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
  s.pid = -1;
}

// CPU seconds (user and system) the process has used so far.
double CpuSeconds(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The process name stands in parentheses and may itself contain spaces or parentheses, so
  // counting starts after the last one. Skipping ") " makes the next word field 3.
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  // Fields 14 and 15 hold user and system time in clock ticks for the whole process, threads
  // included. With 100 ticks per second, 250 and 50 ticks make 3 seconds.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Finds the resident set size in the process's status file. atol skips the blanks after "VmRSS:"
// and stops before the unit. The result is -1 when the line is not there, for instance because the
// process has ended.
long ResidentKiB(pid_t pid) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// --- scenarios --------------------------------------------------------------------------------------

struct Tally {
  std::vector<double> latenciesUs;
  long errors = 0;
};

// Prints the run's line; serverCpu is the CPU seconds the server used in it (negative: not measured).
void Report(const Options &o, const std::vector<Tally> &tallies, double seconds, double serverCpu) {
  std::vector<double> all;
  long errors = 0;
  for (const Tally &t : tallies) {
    all.insert(all.end(), t.latenciesUs.begin(), t.latenciesUs.end());
    errors += t.errors;
  }
  std::sort(all.begin(), all.end());
  const auto at = [&all](double q) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())))];
  };
  char cpu[96] = "";
  if (serverCpu >= 0) {
    std::snprintf(cpu, sizeof cpu, " server_cores=%.2f cpu_us_per_request=%.2f", serverCpu / seconds,
                  all.empty() ? 0.0 : serverCpu * 1e6 / static_cast<double>(all.size()));
  }
  std::printf("%s%s clients=%d logins=%zu errors=%ld per_second=%.0f p50_us=%.0f p99_us=%.0f max_us=%.0f%s\n",
              o.echo ? "echo " : "", o.scenario.c_str(), o.clients, all.size(), errors,
              static_cast<double>(all.size()) / seconds, at(0.5), at(0.99), all.empty() ? 0.0 : all.back(), cpu);
}

// Account name, password and code must match the line main writes for this client in the accounts
// file. Every client has its own account, so clients do not share one account's state on the
// server.
std::string CodeLogin(int client) {
  return Build({{0, "LOAD"}, {1, "load-" + std::to_string(client)}, {2, "load"}, {3, "5001"}, {4, "1"},
                {7, "load-pw"}, {11, "3"}, {14, "2"}, {15, "1"}, {18, "123456"}, {19, "1"}, {21, "load"}});
}

// Runs body(client, tally) on every client until the deadline.
template <typename Body>
double RunClients(const Options &o, std::vector<Tally> &tallies, Body body) {
  // All tallies exist before the first thread starts. The vector must not grow afterwards, since
  // the threads hold references into it.
  tallies.assign(static_cast<size_t>(o.clients), Tally());
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(o.seconds);
  for (int c = 0; c < o.clients; ++c) {
    // The client number is copied because the loop changes it. The rest may be captured by
    // reference, as all threads are joined before this function returns.
    threads.emplace_back([&, c] { body(c, tallies[static_cast<size_t>(c)], deadline); });
  }
  for (auto &t : threads) t.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Micros(Clock::time_point from) { return std::chrono::duration<double, std::micro>(Clock::now() - from).count(); }

void CodeLogins(const Options &o, int port, bool persistent, pid_t server) {
  std::vector<Tally> tallies;
  const double cpuBefore = server > 0 ? CpuSeconds(server) : 0;
  const double seconds = RunClients(o, tallies, [&](int c, Tally &t, Clock::time_point deadline) {
    const std::string request = CodeLogin(c);
    int fd = -1;
    std::string answer;
    while (Clock::now() < deadline) {
      const auto begin = Clock::now();
      if (fd < 0 && (fd = Connect(port, c)) < 0) {
        ++t.errors;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const bool ok = SendFrame(fd, request) && ReadFrame(fd, &answer) && (o.echo || Field(answer, 3) == "Y");
      if (ok) {
        t.latenciesUs.push_back(Micros(begin));
      } else {
        ++t.errors;
      }
      if (!ok || !persistent) {
        close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) close(fd);
  });
  Report(o, tallies, seconds, server > 0 ? CpuSeconds(server) - cpuBefore : -1.0);
}

// The client's side of a mode-2 certificate login, with the PKI the load made.
struct CertWorld {
  pki::PrivateKey caKey, serverKey, clientKey;
  pki::Certificate ca, server, client;
};

void CertLogins(const Options &o, int port, const CertWorld &w, pid_t server) {
  const std::string detail = pki::CertificateDetail(w.client.get());
  const std::string serial = pki::CertificateSerial(w.client.get());
  std::vector<Tally> tallies;
  const double cpuBefore = server > 0 ? CpuSeconds(server) : 0;
  const double seconds = RunClients(o, tallies, [&](int c, Tally &t, Clock::time_point deadline) {
    const std::string account = "load-" + std::to_string(c);
    const std::string code = "4711";
    std::string answer;
    std::string envelope;
    while (Clock::now() < deadline) {
      const auto begin = Clock::now();
      const int fd = Connect(port, c);
      if (fd < 0) {
        ++t.errors;
        continue;
      }
      const std::string prepare = Build({{0, "LOAD"}, {1, account}, {2, "load"}, {3, "5001"}, {4, "1"}, {11, "3"},
                                         {14, "1"}, {15, "1"}, {16, pki::Base64(pki::RandomBytes(8))}, {17, detail},
                                         {19, "2"}, {21, "load"}});
      bool ok = SendFrame(fd, prepare) && ReadFrame(fd, &answer) && Field(answer, 3) == "Y";
      if (ok) {
        // The client's share is kept small so that the server is what is measured: the envelope is sealed
        // once per client and the server's envelope is not opened; only the signature is new each time.
        std::string signature;
        ok = pki::SignText(w.clientKey.get(), Field(answer, 33), &signature) &&
             (!envelope.empty() || pki::SealEnvelope(w.server.get(), code + "load-pw", &envelope));
        const std::string info = Field(answer, 39);
        const size_t hash = info.find('#');
        const std::string descriptor = info.substr(0, hash) + "," + serial + ",," + info.substr(hash);
        const std::string login =
            Build({{0, "LOAD"}, {1, account}, {2, "load"}, {3, "5001"}, {4, "2"}, {11, "3"}, {14, "2"}, {15, "1"},
                   {18, signature + "#" + envelope + "#2#" + std::to_string(code.size()) + "#"}, {19, "1"},
                   {21, "load"}, {22, descriptor}});
        ok = ok && SendFrame(fd, login) && ReadFrame(fd, &answer) && Field(answer, 3) == "Y" &&
             !Field(answer, 31).empty();
      }
      close(fd);
      if (ok) {
        t.latenciesUs.push_back(Micros(begin));
      } else {
        ++t.errors;
      }
    }
  });
  Report(o, tallies, seconds, server > 0 ? CpuSeconds(server) - cpuBefore : -1.0);
}

bool WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

int Usage() {
  std::fprintf(stderr,
               "usage: nvx-sim-load --sim PATH --scenario persistent|new-connection|cert|idle|slow [--clients N]"
               " [--seconds S] [--echo] [--server-cpus LIST] [-- nvx-sim arguments]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      for (++i; i < argc; ++i) o.simArgs.push_back(argv[i]);
      break;
    }
    if (a == "--echo") {
      o.echo = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "--sim") {
      o.sim = v;
    } else if (a == "--scenario") {
      o.scenario = v;
    } else if (a == "--clients") {
      o.clients = std::atoi(v.c_str());
    } else if (a == "--server-cpus") {
      o.serverCpus = v;
    } else if (a == "--seconds") {
      o.seconds = std::atoi(v.c_str());
    } else {
      return Usage();
    }
  }
  if ((o.sim.empty() && !o.echo) || o.clients < 1 || o.clients > kMostClients || o.seconds < 1 ||
      o.seconds > kMostSeconds) {
    return Usage();
  }
  signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  char pattern[] = "/tmp/nvx-sim-load-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  std::string accounts;
  for (int c = 0; c < o.clients; ++c) {
    accounts += "load-" + std::to_string(c) + "|load-pw|123456|13800000000" +
                (o.scenario == "cert" ? "|mode=2|client=load-client" : "") + "\n";
  }
  WriteFile(folder + "/accounts.txt", accounts);

  int status = 0;
  if (o.echo) {
    Server echo = StartEcho(o, folder);
    if (echo.port == 0) return 1;
    if (o.scenario == "persistent" || o.scenario == "new-connection") {
      CodeLogins(o, echo.port, o.scenario == "persistent", echo.pid);
    } else {
      status = Usage();
    }
    StopServer(echo);
  } else if (o.scenario == "persistent" || o.scenario == "new-connection") {
    Server s = StartSim(o, folder, {"--lock-after", "1000000"});
    if (s.port == 0) return 1;
    CodeLogins(o, s.port, o.scenario == "persistent", s.pid);
    StopServer(s);
  } else if (o.scenario == "cert") {
    CertWorld w;
    w.caKey = pki::GenerateKey();
    w.ca = pki::IssueCertificate(w.caKey.get(), pki::Subject{"Load CA", pki::Role::kCa}, nullptr, nullptr);
    w.serverKey = pki::GenerateKey();
    w.server = pki::IssueCertificate(w.serverKey.get(), pki::Subject{"nvx-sim", pki::Role::kServer}, w.caKey.get(),
                                     w.ca.get());
    w.clientKey = pki::GenerateKey();
    w.client = pki::IssueCertificate(w.clientKey.get(), pki::Subject{"load-client", pki::Role::kClient},
                                     w.caKey.get(), w.ca.get());
    const std::string pkiFolder = folder + "/pki";
    std::error_code made;
    std::filesystem::create_directories(pkiFolder + "/clients", made);
    WriteFile(pkiFolder + "/ca.crt", pki::CertificatePem(w.ca.get()));
    WriteFile(pkiFolder + "/server.crt", pki::CertificatePem(w.server.get()));
    WriteFile(pkiFolder + "/server.key", pki::PlainKeyPem(w.serverKey.get()));
    WriteFile(pkiFolder + "/clients/load-client.crt", pki::CertificatePem(w.client.get()));
    Server s = StartSim(o, folder, {"--pki", pkiFolder, "--lock-after", "1000000"});
    if (s.port == 0) return 1;
    CertLogins(o, s.port, w, s.pid);
    StopServer(s);
  } else if (o.scenario == "idle") {
    Server s = StartSim(o, folder, {});
    if (s.port == 0) return 1;
    const long before = ResidentKiB(s.pid);
    std::vector<int> held;
    for (int c = 0; c < o.clients; ++c) {
      const int fd = Connect(s.port, c);
      if (fd >= 0) held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(std::min(o.seconds, 3)));
    // One login beside them shows the simulator still serves.
    const int fd = Connect(s.port, 0);
    std::string answer;
    const bool served = fd >= 0 && SendFrame(fd, CodeLogin(0)) && ReadFrame(fd, &answer) && Field(answer, 3) == "Y";
    if (fd >= 0) close(fd);
    std::printf("idle connections=%zu of %d rss_kib_before=%ld rss_kib_held=%ld login_beside=%s\n", held.size(),
                o.clients, before, ResidentKiB(s.pid), served ? "ok" : "failed");
    for (int h : held) close(h);
    StopServer(s);
  } else if (o.scenario == "slow") {
    // Every slot held by connections that send a frame's bytes one at a time, every half second; then one
    // login beside them, and how many of them the server has closed by the end.
    Server s = StartSim(o, folder, {"--max-connections", std::to_string(o.clients), "--idle-seconds", "60"});
    if (s.port == 0) return 1;
    std::vector<int> held;
    for (int c = 0; c < o.clients; ++c) {
      const int fd = Connect(s.port, c);
      if (fd < 0) continue;
      const char start[] = {0, 0, 0, 100, 'a'};
      if (send(fd, start, sizeof start, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof start)) {
        held.push_back(fd);
      } else {
        close(fd);
      }
    }
    const auto begin = Clock::now();
    const auto dribble = [&held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (int fd : held) send(fd, "b", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    for (int i = 0; i < 3; ++i) dribble();
    const auto loginBegin = Clock::now();
    const int fd = Connect(s.port, 0);
    std::string answer;
    const bool served =
        fd >= 0 && SendFrame(fd, CodeLogin(0)) && ReadFrame(fd, &answer) && Field(answer, 3) == "Y";
    const double loginUs = Micros(loginBegin);
    if (fd >= 0) close(fd);
    while (Clock::now() - begin < std::chrono::seconds(o.seconds)) dribble();
    int closed = 0;
    for (int h : held) {
      char byte;
      const ssize_t r = recv(h, &byte, 1, MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
    }
    std::printf("slow connections=%zu of %d login_beside=%s login_us=%.0f closed_by_server=%d after_s=%d\n",
                held.size(), o.clients, served ? "ok" : "failed", loginUs, closed, o.seconds);
    for (int h : held) close(h);
    StopServer(s);
  } else {
    status = Usage();
  }
  std::error_code removed;
  std::filesystem::remove_all(folder, removed);
  return status;
}
