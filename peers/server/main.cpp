// nvx-sim: a login server simulator for the code, SMS and certificate login methods, on 127.0.0.1 only.
// Its first line of output is "listening on 127.0.0.1:PORT". See README.md.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "cert_side.h"
#include "faults.h"
#include "listener.h"
#include "server_state.h"

namespace {

int stopWriteFd = -1;

void OnStop(int) {
  const char byte = 1;
  const ssize_t ignored = write(stopWriteFd, &byte, 1);
  (void)ignored;
}

int Usage(const char *why) {
  std::fprintf(stderr,
               "nvx-sim: %s\n"
               "usage: nvx-sim --accounts FILE [--port N] [--outbox FILE] [--pki DIR] [--fault close-mid-answer|"
               "delay:MS|oversize:BYTES|double-answer]\n"
               "               [--lock-after N] [--lock-seconds S] [--code-seconds S] [--token-seconds S]"
               " [--max-connections N]\n"
               "               [--max-per-address N] [--idle-seconds S] [--prelogin-limit N] [--prelogin-seconds S]\n",
               why);
  return 2;
}

bool ReadCount(const char *text, long low, long high, long *out) {
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  sim::ServerState state;
  sim::Faults faults;
  std::string accountsPath;
  std::string pkiFolder;
  long port = 0;
  long maxConnections = 256;
  long maxPerAddress = 0;  // 0: half of maxConnections
  long idleSeconds = 5;

  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return Usage(("missing value after " + flag).c_str());
    const char *value = argv[++i];
    long n = 0;
    if (flag == "--accounts") {
      accountsPath = value;
    } else if (flag == "--pki") {
      pkiFolder = value;
    } else if (flag == "--outbox") {
      state.outboxPath = value;
    } else if (flag == "--port" && ReadCount(value, 0, 65535, &n)) {
      port = n;
    } else if (flag == "--fault" && sim::ParseFault(value, &faults)) {
    } else if (flag == "--lock-after" && ReadCount(value, 1, 1000000, &n)) {
      state.limits.lockAfter = static_cast<int>(n);
    } else if (flag == "--lock-seconds" && ReadCount(value, 0, 100000000, &n)) {
      state.limits.lockFor = std::chrono::seconds(n);
    } else if (flag == "--code-seconds" && ReadCount(value, 0, 100000000, &n)) {
      state.limits.codeValidity = std::chrono::seconds(n);
    } else if (flag == "--token-seconds" && ReadCount(value, 0, 100000000, &n)) {
      state.limits.tokenValidity = std::chrono::seconds(n);
    } else if (flag == "--max-connections" && ReadCount(value, 1, 100000, &n)) {
      maxConnections = n;
    } else if (flag == "--max-per-address" && ReadCount(value, 1, 100000, &n)) {
      maxPerAddress = n;
    } else if (flag == "--idle-seconds" && ReadCount(value, 1, 100000, &n)) {
      idleSeconds = n;
    } else if (flag == "--prelogin-limit" && ReadCount(value, 1, 1000000, &n)) {
      state.limits.preLoginLimit = static_cast<int>(n);
    } else if (flag == "--prelogin-seconds" && ReadCount(value, 1, 100000000, &n)) {
      state.limits.preLoginWindow = std::chrono::seconds(n);
    } else {
      return Usage(("bad option " + flag + " " + value).c_str());
    }
  }
  if (accountsPath.empty()) return Usage("--accounts is required");

  std::string error;
  if (!state.accounts.Load(accountsPath, &error)) {
    std::fprintf(stderr, "nvx-sim: %s\n", error.c_str());
    return 1;
  }
  if (!pkiFolder.empty()) {
    auto side = std::make_shared<sim::CertificateSide>();
    if (!sim::LoadCertificateSide(pkiFolder, state.accounts, side.get(), &error)) {
      std::fprintf(stderr, "nvx-sim: %s\n", error.c_str());
      return 1;
    }
    state.certificates = side;
  }

  // SIGTERM and SIGINT make the stop pipe readable; every wait of the server watches it. The server's
  // threads block them and one thread takes them with sigwait; a thread of a runtime that does not block
  // them (a sanitizer's) runs the handler instead.
  int stopPipe[2] = {-1, -1};
  if (pipe(stopPipe) != 0) {
    std::perror("nvx-sim: pipe");
    return 1;
  }
  stopWriteFd = stopPipe[1];
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::thread([stopSignals, out = stopPipe[1]] {
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    const char byte = 1;
    const ssize_t ignored = write(out, &byte, 1);
    (void)ignored;
  }).detach();

  sim::ConnectionLimits connectionLimits;
  connectionLimits.total = static_cast<int>(maxConnections);
  connectionLimits.perAddress = static_cast<int>(maxPerAddress != 0 ? maxPerAddress : std::max(1L, maxConnections / 2));
  connectionLimits.idleMs = static_cast<int>(idleSeconds * 1000);
  sim::Listener listener(state, faults, connectionLimits);
  if (!listener.Listen(static_cast<int>(port), &error)) {
    std::fprintf(stderr, "nvx-sim: cannot listen on %s\n", error.c_str());
    return 1;
  }
  state.Say("listening on 127.0.0.1:" + std::to_string(listener.Port()));
  state.Say(std::to_string(state.accounts.Size()) + " accounts from " + accountsPath);
  if (state.certificates != nullptr) {
    state.Say("certificates from " + pkiFolder + (state.certificates->hasCredentials ? "" : " (no server certificate)"));
  }
  listener.Run(stopPipe[0]);
  state.Say("stopped");
  return 0;
}
