#include "load_worker.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_library.h"
#include "host_platform.h"
#include "load_address.h"
#include "record_fields.h"
#include "worker_protocol.h"

namespace load {

namespace {

namespace fs = std::filesystem;

constexpr int kAnswerSize = 1024;
constexpr int kExitSetup = 3;
constexpr int kExitParentGone = 1;
// Logins after which a worker notes its resident size, to compare with the size at its end.
constexpr long long kRssEarlyLogins = 1000;
// How often a worker passes its samples to the parent: often enough for the live progress line.
constexpr long long kReportNs = 100000000LL;

long long MonotonicNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int NVX_CALL DropLogLine(const char *) { return 0; }

long long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

Job g_job;

// The parent is gone: the worker's folder (its copy of the certificate's key among it) goes with it.
[[noreturn]] void EndWithoutParent() {
  if (g_job.removeFolder != 0 && !g_job.folder.empty()) {
    std::error_code ec;
    fs::remove_all(g_job.folder, ec);
    fs::remove(fs::path(g_job.folder).parent_path(), ec);  // the work folder, once it is empty
  }
  _exit(kExitParentGone);
}

// The parent's death signal (SIGTERM) is taken on a thread of its own, whatever the worker is doing.
void EndWithParent() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {}
    EndWithoutParent();
  }).detach();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != static_cast<pid_t>(g_job.parent)) EndWithoutParent();  // gone before the signal was set
}

// Writes a line to the parent (buffered: flush sends it); a write that fails means the parent is gone.
void Send(const WorkerLine &line) {
  const std::string text = FormatLine(line);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) EndWithoutParent();
}

void Flush() {
  if (std::fflush(stdout) != 0) EndWithoutParent();
}

class Worker {
 public:
  explicit Worker(const Job &job) : job_(job) {}

  int Run() {
    std::string error;
    std::string numeric;
    if (!ResolveTarget(job_.address, job_.allowRemote != 0, &numeric, &error) || numeric != job_.address) {
      return SetupError("the worker's target " + job_.address + ": " + (error.empty() ? "not numeric" : error));
    }
    if (!host::LoadHostLibraries(job_.libraries, &engine_, &transport_, &error)) return SetupError(error);
    engine_.InitInstance(DropLogLine);
    endpoint_ = transport_.OpenEndpoint(job_.address.c_str(), static_cast<int>(job_.port),
                                        static_cast<int>(job_.timeoutMs), kAnswerSize);
    if (endpoint_ == 0)
      return SetupError("cannot open an endpoint to " + job_.address + ":" + std::to_string(job_.port));
    // The samples go to the parent in blocks (a write per kReportNs at most), not a write per call.
    static char reportBuffer[1 << 16];
    std::setvbuf(stdout, reportBuffer, _IOFBF, sizeof reportBuffer);
    while (MonotonicNs() < job_.startNs) usleep(500);  // every worker starts at the run's start
    long long rssEarly = 0;
    long long userFrom = 0, systemFrom = 0, counted = 0;
    long long lastReportNs = MonotonicNs();
    for (long long done = 0; (job_.count == 0 || done < job_.count) && MonotonicNs() < job_.deadlineNs; ++done) {
      LogInOnce();
      if (done == 0)
        ProcessCpu(&userFrom, &systemFrom);  // the CPU of the logins after the first
      else
        ++counted;
      if (done + 1 == kRssEarlyLogins) rssEarly = ResidentKb();
      if (MonotonicNs() - lastReportNs >= kReportNs) {
        Flush();
        lastReportNs = MonotonicNs();
      }
    }
    long long user = 0, system = 0;
    ProcessCpu(&user, &system);
    engine_.ExitInstance();
    transport_.CloseEndpoint(endpoint_);
    // The first login is left out with what comes before it: the process start, loading the libraries
    // and, for certificates, opening the plug-in's session (the key's password derivation) are once per
    // worker, not once per login.
    WorkerLine cpu;
    cpu.kind = WorkerLine::Kind::kCpu;
    cpu.userUs = user - userFrom;
    cpu.systemUs = system - systemFrom;
    cpu.logins = counted;
    cpu.rssEarlyKb = rssEarly;
    cpu.rssEndKb = ResidentKb();
    Send(cpu);
    Send(WorkerLine{});
    Flush();
    return 0;
  }

 private:
  int SetupError(const std::string &why) {
    WorkerLine line;
    line.kind = WorkerLine::Kind::kSetupError;
    line.text = why;
    Send(line);
    Flush();
    return kExitSetup;
  }

  static void ProcessCpu(long long *userUs, long long *systemUs) {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    *userUs = static_cast<long long>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
    *systemUs = static_cast<long long>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
  }

  std::string Request() {
    return "NVX|" + job_.account + "|nvx-load|5001|" + std::to_string(++serial_) + "|||" + job_.password + "|";
  }

  // The reason of a call that was not accepted: a refusing answer's reason text (field 5), or the
  // engine's or transport's message (UTF-8; escaped when the parent prints it).
  std::string Reason() const {
    const std::string text(response_);
    const std::vector<std::string> fields = tool::SplitRecord(text, '|');
    if (fields.size() > 5 && fields[0] == "NVX" && fields[3] != "Y") return fields[5];
    return host::GbkToUtf8(text);
  }

  void Report(const char *phase, int result, long long startNs, long long endNs) {
    WorkerLine line;
    line.kind = WorkerLine::Kind::kSample;
    line.phase = phase;
    line.result = result;
    line.startUs = (startNs - job_.startNs) / 1000;
    line.latencyUs = (endNs - startNs) / 1000;
    if (result != 1) line.text = Reason();
    Send(line);
  }

  void LogInOnce() {
    std::string code = job_.code;
    const int policy = static_cast<int>(job_.policy);
    if (job_.method == "sms") {
      const std::string request = Request();
      std::memset(response_, 0, sizeof response_);
      const long long t0 = MonotonicNs();
      const int result =
          engine_.PreLogin(endpoint_, 0, 0, 0, request.c_str(), "", policy, response_, kAnswerSize, 0, 0);
      Report("prelogin", result, t0, MonotonicNs());
      if (result != 1 || !ReadSmsCode(&code)) return;
    }
    const std::string request = Request();
    const intptr_t cid = transport_.OpenConnection(endpoint_);
    std::memset(response_, 0, sizeof response_);
    const long long t0 = MonotonicNs();
    const int result = engine_.Login(cid, endpoint_, 0, 0, 0, request.c_str(), code.c_str(), policy, response_,
                                     kAnswerSize, 0, 0);
    Report("login", result, t0, MonotonicNs());
    for (long long i = 0; result == 1 && i < job_.relogin; ++i) {
      const std::string again = Request();
      std::memset(response_, 0, sizeof response_);
      const long long r0 = MonotonicNs();
      const int re = engine_.ReLogin(endpoint_, again.c_str(), response_, kAnswerSize, 0, 0);
      Report("relogin", re, r0, MonotonicNs());
      if (re != 1) break;
    }
    if (transport_.IsOpen(cid)) transport_.Close(cid);
  }

  // The newest code the outbox holds for the account ("account phone code" lines), after what was read
  // before; waits up to the timeout for it to be appended.
  bool ReadSmsCode(std::string *code) {
    const long long until = MonotonicNs() + job_.timeoutMs * 1000000LL;
    do {
      std::ifstream in(job_.outbox, std::ios::binary);
      if (in) {
        in.seekg(static_cast<std::streamoff>(outboxRead_));
        std::string line;
        bool found = false;
        while (std::getline(in, line)) {
          if (in.eof()) break;  // a line still being written
          outboxRead_ += line.size() + 1;
          std::istringstream words(line);
          std::string account, phone, sent;
          if (words >> account >> phone >> sent && account == job_.account) {
            *code = sent;
            found = true;
          }
        }
        if (found) return true;
      }
      usleep(1000);
    } while (MonotonicNs() < until);
    std::memset(response_, 0, sizeof response_);
    std::snprintf(response_, sizeof response_, "no SMS code in %s", job_.outbox.c_str());
    Report("login", 0, MonotonicNs(), MonotonicNs());
    return false;
  }

  Job job_;
  host::Engine engine_;
  host::Transport transport_;
  intptr_t endpoint_ = 0;
  long long serial_ = 0;
  size_t outboxRead_ = 0;
  char response_[kAnswerSize] = {};
};

}  // namespace

int WorkerMain() {
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = read(0, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  if (!ParseJob(all, &g_job)) {
    std::fprintf(stderr, "nvx-load: --worker reads a job from nvx-load itself\n");
    return kExitSetup;
  }
  EndWithParent();
  return Worker(g_job).Run();
}

}  // namespace load
