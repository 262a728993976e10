// nvx-sim: a login server simulator for the code, SMS and certificate login methods, on 127.0.0.1 only.
// Its first line of output is "listening on 127.0.0.1:PORT". See README.md.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "cert_side.h"
#include "faults.h"
#include "listener.h"
#include "qvNorvessa.h"
#include "server_state.h"

namespace {

// nvx-sim's exit statuses, the one list of them: --help prints it and README.md states it (a test
// compares the two).
enum ExitStatus { kStopped = 0, kCannotStart = 1, kUsageError = 2 };
struct ExitCode {
  ExitStatus status;
  const char *meaning;
};
constexpr ExitCode kExitCodes[] = {
    {kStopped, "stopped by SIGTERM or SIGINT, or after --help or --version"},
    {kCannotStart,
     "cannot start: an accounts file it cannot serve, a PKI folder that does not load, a log file "
     "it cannot write, a port it cannot listen on (one another process listens on included)"},
    {kUsageError,
     "usage error: an unknown option, a missing or bad value (the message names the option and "
     "its form)"},
};

// Bytes written by the signal handlers and the signal thread: what the main thread's watcher does.
constexpr char kStopByte = 's';
constexpr char kReportByte = 'r';

// Write end of the signal pipe. It is global because a signal handler receives nothing but the
// signal number, and main sets it before installing the handler.
int signalWriteFd = -1;

// Does no more than write one byte, since write is among the few calls allowed inside a signal
// handler. Printing and stopping are left to the watcher thread that reads the pipe.
void OnSignal(int number) {
  const char byte = number == SIGUSR1 ? kReportByte : kStopByte;
  const ssize_t ignored = write(signalWriteFd, &byte, 1);
  (void)ignored;
}

struct Settings {
  std::string accountsPath;
  std::string pkiFolder;
  std::string logPath;
  long port = 0;
  long maxConnections = 10000;
  long maxPerAddress = 0;  // 0: half of maxConnections
  long idleSeconds = 5;
  long frameSeconds = 10;
  long summarySeconds = 60;  // 0: no periodic summary
  long loops = 0;  // 0: two per core
};

// Accepts a decimal number only if it fills the whole text and lies within [low, high]; otherwise
// the target keeps its old value.
bool ReadNumber(const char *text, long low, long high, long *out) {
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // An empty text leaves end at the start, and "12x" leaves it at the x; both are refused. A
  // number too large for long comes back as the largest long, which the upper bounds used here
  // reject.
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// One option: its name, the form of its value, its help line, and what it sets (false: a bad value).
struct Option {
  const char *name;
  const char *value;
  const char *help;
  // Takes every possible target, so that one table can hold options that set quite different
  // things.
  std::function<bool(const char *, Settings &, sim::ServerState &, sim::Faults &)> set;
};

// A setter for a number in [low, high].
template <typename Apply>
std::function<bool(const char *, Settings &, sim::ServerState &, sim::Faults &)> Number(long low, long high,
                                                                                       Apply apply) {
  // The range and the setter are copied into the returned function because it outlives this call.
  // The setter runs only after the range check, which is why the setters can cast to int without
  // losing digits.
  return [low, high, apply](const char *text, Settings &settings, sim::ServerState &state, sim::Faults &) {
    long n = 0;
    if (!ReadNumber(text, low, high, &n)) return false;
    apply(n, settings, state);
    return true;
  };
}

const Option *Options() {
  using S = Settings;
  using State = sim::ServerState;
  static const Option options[] = {
      {"--accounts", "FILE", "the accounts file (required)",
       [](const char *v, S &s, State &, sim::Faults &) { return (s.accountsPath = v, true); }},
      {"--port", "N", "the port on 127.0.0.1; 0 (default) takes a free one",
       Number(0, 65535, [](long n, S &s, State &) { s.port = n; })},
      {"--outbox", "FILE", "append every SMS sent as 'account phone code'",
       [](const char *v, S &, State &state, sim::Faults &) { return (state.outboxPath = v, true); }},
      {"--pki", "DIR", "the server's PKI folder (nvx-pki); needed by accounts with a mode column",
       [](const char *v, S &s, State &, sim::Faults &) { return (s.pkiFolder = v, true); }},
      {"--log", "FILE", "append every request and answer, credentials masked",
       [](const char *v, S &s, State &, sim::Faults &) { return (s.logPath = v, true); }},
      {"--lock-after", "N", "failed attempts that lock an account (default 5)",
       Number(1, 1000000, [](long n, S &, State &state) { state.limits.lockAfter = static_cast<int>(n); })},
      {"--lock-seconds", "S", "how long a lock lasts (default 300)",
       Number(0, 100000000, [](long n, S &, State &state) { state.limits.lockFor = std::chrono::seconds(n); })},
      {"--code-seconds", "S", "how long an SMS code is valid (default 300)",
       Number(0, 100000000,
              [](long n, S &, State &state) { state.limits.codeValidity = std::chrono::seconds(n); })},
      {"--token-seconds", "S", "how long a re-login token is valid (default 28800)",
       Number(0, 100000000,
              [](long n, S &, State &state) { state.limits.tokenValidity = std::chrono::seconds(n); })},
      {"--prelogin-limit", "N", "SMS pre-logins per account within --prelogin-seconds (default 5)",
       Number(1, 1000000, [](long n, S &, State &state) { state.limits.preLoginLimit = static_cast<int>(n); })},
      {"--prelogin-seconds", "S", "the window of --prelogin-limit (default 60)",
       Number(1, 100000000,
              [](long n, S &, State &state) { state.limits.preLoginWindow = std::chrono::seconds(n); })},
      {"--max-connections", "N", "connections served at once (default 10000)",
       Number(1, 100000, [](long n, S &s, State &) { s.maxConnections = n; })},
      {"--max-per-address", "N", "of them from one client address (default: half of --max-connections)",
       Number(1, 100000, [](long n, S &s, State &) { s.maxPerAddress = n; })},
      {"--idle-seconds", "S", "close a connection silent this long, before a frame or between frames (default 5)",
       Number(1, 100000, [](long n, S &s, State &) { s.idleSeconds = n; })},
      {"--frame-seconds", "S",
       "close a connection whose frame is not whole S seconds after its first byte, or "
       "that has not taken an answer S seconds after it began (default 10)",
       Number(1, 100000, [](long n, S &s, State &) { s.frameSeconds = n; })},
      {"--console", "KIND",
       "all (default): a line for every request; quiet: none for accepted ones (refusals, locks, SMS, the "
       "summary)",
       [](const char *v, S &, State &state, sim::Faults &) {
         const std::string kind = v;
         if (kind != "all" && kind != "quiet") return false;
         state.sayAccepted = kind == "all";
         return true;
       }},
      {"--summary-seconds", "S",
       "print a line of what was served every S seconds when anything was; 0: never "
       "(default 60)",
       Number(0, 100000, [](long n, S &s, State &) { s.summarySeconds = n; })},
      {"--threads", "N", "event loops serving the connections (default: two per core it may run on, at most 64)",
       Number(1, 256, [](long n, S &s, State &) { s.loops = n; })},
      {"--fault", "KIND",
       "commit a fault on every answer: close-mid-answer, delay:MS, oversize:BYTES, double-answer",
       [](const char *v, S &, State &, sim::Faults &f) { return sim::ParseFault(v, &f); }},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return options;
}

void PrintUsage(std::FILE *out) {
  std::fprintf(out,
               "usage: nvx-sim --accounts FILE [OPTION VALUE]...\n"
               "A login server simulator for the engine's code, SMS and certificate login methods, on 127.0.0.1.\n"
               "Its first line is 'listening on 127.0.0.1:PORT'. SIGTERM or SIGINT stop it (exit status 0);\n"
               "SIGUSR1 prints its counters, which it also prints when it stops.\n\n");
  for (const Option *o = Options(); o->name != nullptr; ++o) {
    const std::string form = std::string(o->name) + " " + o->value;
    std::fprintf(out, "  %-24s %s\n", form.c_str(), o->help);
  }
  std::fprintf(out, "  %-24s %s\n", "-h, --help", "print this help and exit");
  std::fprintf(out, "  %-24s %s\n\nExit status:\n", "--version", "print the version and exit");
  for (const ExitCode &e : kExitCodes) std::fprintf(out, "  %d  %s\n", e.status, e.meaning);
  std::fprintf(out,
               "\nThe accounts file, the wire format and the answers: see share/doc/qvNorvessa/nvx-sim.md.\n");
}

int UsageError(const std::string &why) {
  std::fprintf(stderr, "nvx-sim: %s\nTry 'nvx-sim --help' for more information.\n", why.c_str());
  return kUsageError;
}

int StartError(const std::string &why) {
  std::fprintf(stderr, "nvx-sim: %s\n", why.c_str());
  return kCannotStart;
}

}  // namespace

int main(int argc, char **argv) {
  sim::ServerState state;
  sim::Faults faults;
  Settings settings;

  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      PrintUsage(stdout);
      return kStopped;
    }
    if (flag == "--version") {
      std::printf("nvx-sim %s\n", NVX_VERSION_TEXT);
      return kStopped;
    }
    const Option *option = Options();
    while (option->name != nullptr && flag != option->name) ++option;
    if (option->name == nullptr) return UsageError("unknown option '" + flag + "'");
    if (i + 1 >= argc) return UsageError("missing value after " + flag);
    const char *value = argv[++i];
    if (!option->set(value, settings, state, faults)) {
      return UsageError("bad value '" + std::string(value) + "' for " + flag + " " + option->value + " (" +
                        option->help + ")");
    }
  }
  if (settings.accountsPath.empty()) return UsageError("--accounts FILE is required");

  std::string error;
  if (!state.accounts.Load(settings.accountsPath, &error)) return StartError(error);
  const sim::Account *certificate = state.accounts.FirstCertificateAccount();
  if (certificate != nullptr && settings.pkiFolder.empty()) {
    return StartError(settings.accountsPath + ": line " + std::to_string(certificate->line) + ": account " +
                      certificate->name + " has a certificate mode, which needs --pki DIR");
  }
  if (!settings.pkiFolder.empty()) {
    auto side = std::make_shared<sim::CertificateSide>();
    if (!sim::LoadCertificateSide(settings.pkiFolder, state.accounts, side.get(), &error)) return StartError(error);
    state.certificates = side;
  }
  if (!settings.logPath.empty() && !state.OpenExchangeLog(settings.logPath, &error)) return StartError(error);

  sim::ConnectionLimits limits;
  limits.total = static_cast<int>(settings.maxConnections);
  limits.perAddress = static_cast<int>(settings.maxPerAddress != 0 ? settings.maxPerAddress
                                                                   : std::max(1L, settings.maxConnections / 2));
  limits.time.idle = std::chrono::seconds(settings.idleSeconds);
  limits.time.frame = std::chrono::seconds(settings.frameSeconds);
  limits.loops = static_cast<int>(settings.loops);
  sim::Listener listener(state, faults, limits);
  if (!listener.Listen(static_cast<int>(settings.port), &error)) return StartError("cannot listen on " + error);

  // SIGTERM and SIGINT make the stop pipe readable; every wait of the server watches it. SIGUSR1 asks for
  // the counters. The server's threads block these signals and one thread takes them with sigwait; a
  // thread of a runtime that does not block them (a sanitizer's) runs the handler instead.
  int signalPipe[2] = {-1, -1};
  int stopPipe[2] = {-1, -1};
  if (pipe(signalPipe) != 0 || pipe(stopPipe) != 0) {
    std::perror("nvx-sim: pipe");
    return kCannotStart;
  }
  signalWriteFd = signalPipe[1];
  struct sigaction handler {};
  handler.sa_handler = OnSignal;
  sigemptyset(&handler.sa_mask);
  sigaction(SIGTERM, &handler, nullptr);
  sigaction(SIGINT, &handler, nullptr);
  sigaction(SIGUSR1, &handler, nullptr);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::thread([signals, out = signalPipe[1]] {
    for (;;) {
      int number = 0;
      if (sigwait(&signals, &number) != 0) continue;
      const char byte = number == SIGUSR1 ? kReportByte : kStopByte;
      const ssize_t ignored = write(out, &byte, 1);
      (void)ignored;
    }
  }).detach();
  // The watcher prints the counters when asked and passes a stop on to the server; it is joined before
  // the console it writes to goes away.
  std::thread watcher([&state, in = signalPipe[0], stop = stopPipe[1], every = settings.summarySeconds] {
    char byte = 0;
    sim::Counters::Totals last;
    auto due = std::chrono::steady_clock::now() + std::chrono::seconds(every);
    for (;;) {
      if (every > 0) {
        // The periodic summary, between signals.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) == 0) {
          const std::string line = state.counters.Summary(&last, every);
          if (!line.empty()) state.Say(line);
          due += std::chrono::seconds(every);
          continue;
        }
      }
      if (read(in, &byte, 1) != 1) return;
      if (byte == kReportByte) {
        state.Say(state.counters.Report());
        continue;
      }
      const ssize_t ignored = write(stop, &byte, 1);
      (void)ignored;
      return;
    }
  });

  state.Say("listening on 127.0.0.1:" + std::to_string(listener.Port()));
  if (listener.MaxConnections() < limits.total) {
    state.Say("descriptor limit " + std::to_string(listener.DescriptorLimit()) + ": serving at most " +
              std::to_string(listener.MaxConnections()) + " connections at once");
  }
  state.Say(std::to_string(state.accounts.Size()) + " accounts from " + settings.accountsPath);
  if (state.certificates != nullptr) {
    state.Say("certificates from " + settings.pkiFolder +
              (state.certificates->hasCredentials ? "" : " (no server certificate)"));
  }
  listener.Run(stopPipe[0]);
  watcher.join();
  state.Say(state.counters.Report());
  state.Say("stopped");
  state.FlushConsole();
  return kStopped;
}
