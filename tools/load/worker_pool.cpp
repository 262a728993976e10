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
      if (entry.is_regular_file()) fs::copy_file(entry.path(), plugin / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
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

}  // namespace

PoolResult RunWorkers(const Options &o, const std::vector<Account> &accounts, const std::string &config,
                      const std::string &certPassword) {
  PoolResult pool;
  struct sigaction on{};
  on.sa_handler = NoteSignal;  // no SA_RESTART: poll and the waits return at the signal
  sigaction(SIGINT, &on, nullptr);
  sigaction(SIGTERM, &on, nullptr);
  std::string work = o.work;
  bool removeWork = false;
  if (work.empty()) {
    std::error_code ec;
    const std::string pattern = (fs::temp_directory_path(ec) / "nvx-load-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      pool.exitStatus = Fail(kExitSetup, "cannot make a work folder in the temporary directory");
      return pool;
    }
    work = name.data();
    removeWork = true;
  }

  const long long startNs = MonotonicNs() + 200000000LL;  // the workers start together, once all are up
  const long long maxNs = static_cast<long long>(o.maxSeconds) * 1000000000LL;
  const long long deadlineNs = o.duration > 0 ? startNs + o.duration * 1000000000LL : startNs + maxNs;
  const long long hardStopNs = startNs + maxNs + static_cast<long long>(o.timeoutMs) * 3000000LL;
  std::vector<Child> children(static_cast<size_t>(o.workers));
  for (int i = 0; i < o.workers && pool.exitStatus == kExitAllAccepted; ++i) {
    if (g_signal != 0) EndInterrupted(children, work, removeWork);
    const fs::path folder = fs::path(work) / ("w" + std::to_string(i));
    std::string why;
    if (!PrepareWorkerFolder(o, folder, config, &why)) {
      pool.exitStatus = Fail(kExitSetup, why);
      break;
    }
    const Account &a = accounts[static_cast<size_t>(i)];
    const long long share = o.count > 0 ? o.count / o.workers + (i < o.count % o.workers ? 1 : 0) : 0;
    if (o.count > 0 && share == 0) continue;
    Job job;
    job.libraries = o.libraries;
    job.address = o.address;
    job.port = o.port;
    job.timeoutMs = o.timeoutMs;
    job.method = o.method;
    job.policy = o.policy;
    job.relogin = o.relogin;
    job.account = a.name;
    job.password = a.password;
    job.code = o.method == "cert" ? certPassword : a.code;
    job.outbox = o.outbox;
    job.count = share;
    job.startNs = startNs;
    job.deadlineNs = deadlineNs;
    job.allowRemote = o.allowRemote ? 1 : 0;
    job.parent = getpid();
    job.folder = folder.string();
    job.removeFolder = removeWork ? 1 : 0;
    if (!StartWorker(folder, FormatJob(job), &children[static_cast<size_t>(i)], &why)) {
      pool.exitStatus = Fail(kExitSetup, why);
      break;
    }
  }

  // Wait for the common start, then read every worker's lines until all have ended.
  while (MonotonicNs() < startNs && g_signal == 0) usleep(1000);
  long long errors = 0, logins = 0;
  const bool live = !o.quiet && isatty(2);
  long long nextProgress = MonotonicNs();
  bool stopping = false;
  for (;;) {
    if (g_signal != 0) EndInterrupted(children, work, removeWork);
    std::vector<pollfd> fds;
    std::vector<Child *> owners;
    for (Child &c : children) {
      if (c.out >= 0) {
        fds.push_back(pollfd{c.out, POLLIN, 0});
        owners.push_back(&c);
      }
    }
    if (fds.empty()) break;
    poll(fds.data(), fds.size(), 100);
    for (size_t k = 0; k < fds.size(); ++k) {
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Child &c = *owners[k];
      char buffer[65536];
      const ssize_t n = read(c.out, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(c.out);
        c.out = -1;
        continue;
      }
      c.pending.append(buffer, static_cast<size_t>(n));
      size_t nl;
      while ((nl = c.pending.find('\n')) != std::string::npos) {
        WorkerLine line;
        const bool parsed = ParseLine(c.pending.substr(0, nl), &line);
        c.pending.erase(0, nl + 1);
        if (!parsed) continue;
        if (line.kind == WorkerLine::Kind::kSample) {
          Sample s;
          s.method = o.method;
          s.phase = line.phase;
          s.result = line.result;
          s.reason = line.text;
          s.startSeconds = static_cast<double>(line.startUs) / 1e6;
          s.latencyMs = static_cast<double>(line.latencyUs) / 1e3;
          if (s.result != 1) ++errors;
          else if (s.phase == "login") ++logins;
          pool.samples.push_back(s);
        } else if (line.kind == WorkerLine::Kind::kCpu) {
          pool.cpuUserUs += line.userUs;
          pool.cpuSystemUs += line.systemUs;
          pool.cpuLogins += line.logins;
          pool.rssEarlyKb = std::max(pool.rssEarlyKb, line.rssEarlyKb);
          pool.rssEndKb = std::max(pool.rssEndKb, line.rssEndKb);
        } else if (line.kind == WorkerLine::Kind::kEnd) {
          c.done = true;
        } else {
          c.setupError = line.text;
        }
      }
    }
    const long long now = MonotonicNs();
    if (live && now >= nextProgress) {
      const double elapsed = static_cast<double>(now - startNs) / 1e9;
      std::fprintf(stderr, "\r%.1f s: %lld logins, %.1f/s, %lld errors   ", elapsed, logins,
                   elapsed > 0 ? static_cast<double>(logins) / elapsed : 0.0, errors);
      nextProgress = now + 250000000LL;
    }
    if (!stopping && now > hardStopNs) {
      stopping = true;
      StopAll(children);
      std::fprintf(stderr, "\nnvx-load: --max-seconds %d reached; the workers were stopped\n", o.maxSeconds);
      pool.exitStatus = kExitSomeFailed;
    }
  }
  if (live) std::fprintf(stderr, "\n");
  for (Child &c : children) {
    if (c.pid <= 0) continue;
    while (waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
      if (g_signal != 0) EndInterrupted(children, work, removeWork);
    }
    if (!c.setupError.empty()) {
      pool.exitStatus = Fail(kExitSetup, "a worker could not start: " + c.setupError);
    } else if (!c.done && pool.exitStatus == kExitAllAccepted) {
      pool.exitStatus = Fail(kExitSomeFailed, "a worker ended before its logins were done");
    }
  }
  if (removeWork) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
  if (g_signal != 0) EndInterrupted(children, work, removeWork);
  return pool;
}

}  // namespace load
