#include "worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "terminal_text.h"
#include "worker_protocol.h"

namespace load {

namespace {

namespace fs = std::filesystem;

volatile sig_atomic_t g_signal = 0;
void NoteSignal(int signal) { g_signal = signal; }

long long MonotonicNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int Fail(int status, const std::string &why) {
  std::fprintf(stderr, "nvx-load: %s\n", tool::EscapeForTerminal(why).c_str());
  return status;
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string pending;
  bool done = false;
  std::string setupError;
};

// Puts the worker's own copy of this program (a hard link where the file system allows it) into its
// folder, so that the engine, which finds NVXdll beside the executable, reads that worker's folder.
bool PlaceProgram(const fs::path &folder, std::string *why) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    *why = "cannot find the program's own path";
    return false;
  }
  self[n] = '\0';
  const fs::path target = folder / "nvx-load";
  std::error_code ec;
  fs::create_hard_link(self, target, ec);
  if (ec) fs::copy_file(self, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *why = "cannot place the worker program in " + folder.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool PrepareWorkerFolder(const Options &o, const fs::path &folder, const std::string &config, std::string *why) {
  std::error_code ec;
  fs::create_directories(folder / "NVXdll", ec);
  if (ec) {
    *why = "cannot make " + folder.string() + ": " + ec.message();
    return false;
  }
  std::ofstream(folder / "NVXdll" / "Norvessa.ini", std::ios::binary) << config;
  if (o.method == "cert") {
    const fs::path plugin = folder / "NVXdll" / "refca";
    fs::create_directories(plugin, ec);
    for (const auto &entry : fs::directory_iterator(o.certFolder, ec)) {
      if (entry.is_regular_file())
        fs::copy_file(entry.path(), plugin / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
      if (ec) break;
    }
    if (!ec) fs::copy_file(o.plugin, plugin / "NVX_refca.so", fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *why = "cannot lay out the plug-in folder " + plugin.string() + ": " + ec.message();
      return false;
    }
  }
  return PlaceProgram(folder, why);
}

bool StartWorker(const fs::path &folder, const std::string &jobText, Child *child, std::string *why) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  const std::string program = (folder / "nvx-load").string();
  const pid_t pid = fork();
  if (pid < 0) {
    *why = std::string("cannot start a worker: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execl(program.c_str(), program.c_str(), "--worker", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  const ssize_t written = write(in[1], jobText.data(), jobText.size());
  (void)written;
  close(in[1]);
  child->pid = pid;
  child->out = out[0];
  return true;
}

void StopAll(std::vector<Child> &children) {
  for (Child &c : children) {
    if (c.pid > 0) kill(c.pid, SIGKILL);
  }
}

// Interrupted: the workers are stopped, the work folder goes, and the parent ends as the signal asked.
[[noreturn]] void EndInterrupted(std::vector<Child> &children, const std::string &work, bool removeWork) {
  StopAll(children);
  for (Child &c : children) {
    if (c.pid > 0) waitpid(c.pid, nullptr, 0);
  }
  if (removeWork) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
  std::fprintf(stderr, "\nnvx-load: interrupted (signal %d); its workers ended, its work folder removed\n",
               static_cast<int>(g_signal));
  std::exit(128 + g_signal);
}

// One run of the workers: their folders, their start, their lines, their end.
class Pool {
 public:
  Pool(const Options &o, const std::vector<Account> &accounts, const std::string &config,
       const std::string &certPassword)
      : o_(o),
        accounts_(accounts),
        config_(config),
        certPassword_(certPassword),
        children_(static_cast<size_t>(o.workers)) {}

  PoolResult Run() {
    struct sigaction on {};
    on.sa_handler = NoteSignal;  // no SA_RESTART: poll and the waits return at the signal
    sigaction(SIGINT, &on, nullptr);
    sigaction(SIGTERM, &on, nullptr);
    if (!MakeWorkFolder()) return pool_;
    startNs_ = MonotonicNs() + 200000000LL;  // the workers start together, once all are up
    StartAll();
    // Wait for the common start, then read every worker's lines until all have ended.
    while (MonotonicNs() < startNs_ && g_signal == 0) usleep(1000);
    ReadAll();
    WaitAll();
    if (removeWork_) {
      std::error_code ignored;
      fs::remove_all(work_, ignored);
    }
    if (g_signal != 0) EndInterrupted(children_, work_, removeWork_);
    return pool_;
  }

 private:
  bool MakeWorkFolder() {
    work_ = o_.work;
    if (!work_.empty()) return true;
    std::error_code ec;
    const std::string pattern = (fs::temp_directory_path(ec) / "nvx-load-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      pool_.exitStatus = Fail(kExitSetup, "cannot make a work folder in the temporary directory");
      return false;
    }
    work_ = name.data();
    removeWork_ = true;
    return true;
  }

  Job JobFor(int i, const fs::path &folder, long long share) const {
    const Account &a = accounts_[static_cast<size_t>(i)];
    const long long maxNs = static_cast<long long>(o_.maxSeconds) * 1000000000LL;
    Job job;
    job.libraries = o_.libraries;
    job.address = o_.address;
    job.port = o_.port;
    job.timeoutMs = o_.timeoutMs;
    job.method = o_.method;
    job.policy = o_.policy;
    job.relogin = o_.relogin;
    job.account = a.name;
    job.password = a.password;
    job.code = o_.method == "cert" ? certPassword_ : a.code;
    job.outbox = o_.outbox;
    job.count = share;
    job.startNs = startNs_;
    job.deadlineNs = o_.duration > 0 ? startNs_ + o_.duration * 1000000000LL : startNs_ + maxNs;
    job.allowRemote = o_.allowRemote ? 1 : 0;
    job.parent = getpid();
    job.folder = folder.string();
    job.removeFolder = removeWork_ ? 1 : 0;
    return job;
  }

  void StartAll() {
    for (int i = 0; i < o_.workers && pool_.exitStatus == kExitAllAccepted; ++i) {
      if (g_signal != 0) EndInterrupted(children_, work_, removeWork_);
      const fs::path folder = fs::path(work_) / ("w" + std::to_string(i));
      std::string why;
      if (!PrepareWorkerFolder(o_, folder, config_, &why)) {
        pool_.exitStatus = Fail(kExitSetup, why);
        break;
      }
      const long long share = o_.count > 0 ? o_.count / o_.workers + (i < o_.count % o_.workers ? 1 : 0) : 0;
      if (o_.count > 0 && share == 0) continue;
      if (!StartWorker(folder, FormatJob(JobFor(i, folder, share)), &children_[static_cast<size_t>(i)], &why)) {
        pool_.exitStatus = Fail(kExitSetup, why);
        break;
      }
    }
  }

  void Take(Child &c, const WorkerLine &line) {
    if (line.kind == WorkerLine::Kind::kSample) {
      Sample s;
      s.method = o_.method;
      s.phase = line.phase;
      s.result = line.result;
      s.reason = line.text;
      s.startSeconds = static_cast<double>(line.startUs) / 1e6;
      s.latencyMs = static_cast<double>(line.latencyUs) / 1e3;
      if (s.result != 1)
        ++errors_;
      else if (s.phase == "login")
        ++logins_;
      pool_.samples.push_back(s);
    } else if (line.kind == WorkerLine::Kind::kCpu) {
      pool_.cpuUserUs += line.userUs;
      pool_.cpuSystemUs += line.systemUs;
      pool_.cpuLogins += line.logins;
      pool_.rssEarlyKb = std::max(pool_.rssEarlyKb, line.rssEarlyKb);
      pool_.rssEndKb = std::max(pool_.rssEndKb, line.rssEndKb);
    } else if (line.kind == WorkerLine::Kind::kEnd) {
      c.done = true;
    } else {
      c.setupError = line.text;
    }
  }

  // Reads what c wrote; its end closes it.
  void ReadFrom(Child &c) {
    char buffer[65536];
    const ssize_t n = read(c.out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      close(c.out);
      c.out = -1;
      return;
    }
    c.pending.append(buffer, static_cast<size_t>(n));
    size_t nl;
    while ((nl = c.pending.find('\n')) != std::string::npos) {
      WorkerLine line;
      const bool parsed = ParseLine(c.pending.substr(0, nl), &line);
      c.pending.erase(0, nl + 1);
      if (parsed) Take(c, line);
    }
  }

  void ReadAll() {
    const long long hardStopNs = startNs_ + static_cast<long long>(o_.maxSeconds) * 1000000000LL +
                                 static_cast<long long>(o_.timeoutMs) * 3000000LL;
    const bool live = !o_.quiet && isatty(2);
    long long nextProgress = MonotonicNs();
    bool stopping = false;
    for (;;) {
      if (g_signal != 0) EndInterrupted(children_, work_, removeWork_);
      std::vector<pollfd> fds;
      std::vector<Child *> owners;
      for (Child &c : children_) {
        if (c.out >= 0) {
          fds.push_back(pollfd{c.out, POLLIN, 0});
          owners.push_back(&c);
        }
      }
      if (fds.empty()) break;
      poll(fds.data(), fds.size(), 100);
      for (size_t k = 0; k < fds.size(); ++k) {
        if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadFrom(*owners[k]);
      }
      const long long now = MonotonicNs();
      if (live && now >= nextProgress) {
        const double elapsed = static_cast<double>(now - startNs_) / 1e9;
        std::fprintf(stderr, "\r%.1f s: %lld logins, %.1f/s, %lld errors   ", elapsed, logins_,
                     elapsed > 0 ? static_cast<double>(logins_) / elapsed : 0.0, errors_);
        nextProgress = now + 250000000LL;
      }
      if (!stopping && now > hardStopNs) {
        stopping = true;
        StopAll(children_);
        std::fprintf(stderr, "\nnvx-load: --max-seconds %d reached; the workers were stopped\n", o_.maxSeconds);
        pool_.exitStatus = kExitSomeFailed;
      }
    }
    if (live) std::fprintf(stderr, "\n");
  }

  void WaitAll() {
    for (Child &c : children_) {
      if (c.pid <= 0) continue;
      while (waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
        if (g_signal != 0) EndInterrupted(children_, work_, removeWork_);
      }
      if (!c.setupError.empty()) {
        pool_.exitStatus = Fail(kExitSetup, "a worker could not start: " + c.setupError);
      } else if (!c.done && pool_.exitStatus == kExitAllAccepted) {
        pool_.exitStatus = Fail(kExitSomeFailed, "a worker ended before its logins were done");
      }
    }
  }

  const Options &o_;
  const std::vector<Account> &accounts_;
  const std::string &config_;
  const std::string &certPassword_;
  std::vector<Child> children_;
  PoolResult pool_;
  std::string work_;
  bool removeWork_ = false;
  long long startNs_ = 0;
  long long errors_ = 0, logins_ = 0;
};

}  // namespace

PoolResult RunWorkers(const Options &o, const std::vector<Account> &accounts, const std::string &config,
                      const std::string &certPassword) {
  return Pool(o, accounts, config, certPassword).Run();
}

}  // namespace load
