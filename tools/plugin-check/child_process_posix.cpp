#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "child_process.h"

namespace plugincheck {

const bool kCanStartServer = true;

namespace {

// Where a child finds its result channel: this descriptor, named by kResultChannelOption.
constexpr int kResultDescriptor = 3;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

// The process groups running now, for the interrupt handler: the current child's and the server's.
std::atomic<pid_t> g_childGroup{0};
std::atomic<pid_t> g_serverGroup{0};
std::atomic<int> g_signal{0};
std::function<void()> g_onInterrupt;
int g_resultChannel = -1;

// Monotonic, so a change of the wall clock cannot move a deadline; 5 s and 250000000 ns give 5250.
long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void CloseIf(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A descriptor of the child set to target (no close-on-exec).
void Place(int fd, int target) {
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

struct Pipes {
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  int results[2] = {-1, -1};
  void CloseAll() {
    for (int *p : {input, output, results}) {
      CloseIf(&p[0]);
      CloseIf(&p[1]);
    }
  }
};

// Forks program with args in a process group of its own: input on its standard input, its standard
// output and error on pipes->output, descriptor 3 on pipes->results (when made). cpuSeconds > 0 limits
// its CPU time and address space. 0 on failure.
pid_t Spawn(const std::string &program, const std::vector<std::string> &args, Pipes *pipes, int cpuSeconds,
            std::string *why) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    *why = std::string("fork: ") + strerror(errno);
    return 0;
  }
  if (pid == 0) {
    setpgid(0, 0);
    // The child ends with the checker, whatever ends the checker.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (cpuSeconds > 0) {
      const rlimit cpu{static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds) + 1};
      setrlimit(RLIMIT_CPU, &cpu);
      if (kLimitAddressSpace) {
        const rlimit memory{static_cast<rlim_t>(kChildMemoryLimit), static_cast<rlim_t>(kChildMemoryLimit)};
        setrlimit(RLIMIT_AS, &memory);
      }
    }
    Place(pipes->input[0], 0);
    Place(pipes->output[1], 1);
    Place(pipes->output[1], 2);
    if (pipes->results[1] >= 0) Place(pipes->results[1], kResultDescriptor);
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", program.c_str(), strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that the group exists before the parent kills it
  return pid;
}

bool MakePipes(Pipes *pipes, bool results, std::string *why) {
  if (pipe2(pipes->input, O_CLOEXEC) != 0 || pipe2(pipes->output, O_CLOEXEC) != 0 ||
      (results && pipe2(pipes->results, O_CLOEXEC) != 0)) {
    *why = std::string("pipe: ") + strerror(errno);
    pipes->CloseAll();
    return false;
  }
  return true;
}

enum class Read { kSome, kNone, kEnd };

// Reads what is there from fd into *into (up to the cap; every byte is counted in *total).
Read ReadSome(int fd, std::string *into, long long *total) {
  char chunk[65536];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Read::kNone;
  if (n <= 0) return Read::kEnd;
  *total += n;
  if (static_cast<long long>(into->size()) < kChildOutputCap) {
    into->append(chunk, static_cast<size_t>(
                            std::min<long long>(n, kChildOutputCap - static_cast<long long>(into->size()))));
  }
  return Read::kSome;
}

bool GroupAlive(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

}  // namespace

ChildResult RunChild(const std::string &program, const std::vector<std::string> &argsGiven,
                     const std::string &input, int timeoutMs) {
  ExitIfInterrupted();
  ChildResult result;
  Pipes pipes;
  if (!MakePipes(&pipes, true, &result.why)) return result;
  std::vector<std::string> args = argsGiven;
  args.insert(args.end(), {kResultChannelOption, std::to_string(kResultDescriptor)});
  const int cpuSeconds = (timeoutMs + 999) / 1000 + 1;
  const pid_t pid = Spawn(program, args, &pipes, cpuSeconds, &result.why);
  CloseIf(&pipes.input[0]);
  CloseIf(&pipes.output[1]);
  CloseIf(&pipes.results[1]);
  if (pid == 0) {
    pipes.CloseAll();
    return result;
  }
  g_childGroup = pid;
  // What the parent hands the child is small (a password): it fits the pipe, so this never blocks.
  if (!input.empty()) {
    const ssize_t written = write(pipes.input[1], input.data(), input.size());
    (void)written;
  }
  CloseIf(&pipes.input[1]);
  fcntl(pipes.output[0], F_SETFL, O_NONBLOCK);
  fcntl(pipes.results[0], F_SETFL, O_NONBLOCK);

  const long long deadline = NowMs() + timeoutMs;
  long long outputTotal = 0, resultsTotal = 0;
  int status = 0;
  bool reaped = false;
  // Read both streams until the child has ended and they are drained (a process it left behind may
  // hold them open: what it writes later is not waited for).
  for (;;) {
    if (!reaped) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      reaped = done == pid || (done < 0 && errno != EINTR);
    }
    pollfd p[2] = {{pipes.output[0], POLLIN, 0}, {pipes.results[0], POLLIN, 0}};
    const int ready = poll(p, 2, reaped ? 0 : 10);
    bool any = false;
    for (int k = 0; k < 2 && ready > 0; ++k) {
      if (p[k].fd < 0 || (p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      int *fd = k == 0 ? &pipes.output[0] : &pipes.results[0];
      const Read read =
          ReadSome(*fd, k == 0 ? &result.output : &result.results, k == 0 ? &outputTotal : &resultsTotal);
      if (read == Read::kSome) any = true;
      if (read == Read::kEnd) CloseIf(fd);
    }
    if (outputTotal > kChildOutputCap || resultsTotal > kChildOutputCap) {
      result.end = ChildResult::End::kFlooded;
      result.floodedResults = resultsTotal > kChildOutputCap;
      break;
    }
    if (reaped && !any) break;
    if (!reaped && NowMs() >= deadline) {
      result.end = ChildResult::End::kTimedOut;
      break;
    }
  }
  if (!reaped) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  } else if (GroupAlive(pid)) {
    result.leftBehind = true;
  }
  kill(-pid, SIGKILL);
  g_childGroup = 0;
  pipes.CloseAll();
  ExitIfInterrupted();
  if (result.end == ChildResult::End::kNotStarted) {
    if (WIFSIGNALED(status)) {
      result.end = ChildResult::End::kCrashed;
      result.code = WTERMSIG(status);
    } else {
      result.end = ChildResult::End::kExited;
      result.code = WEXITSTATUS(status);
    }
  }
  return result;
}

bool OpenResultChannel(const std::string &value) {
  if (value != std::to_string(kResultDescriptor) || fcntl(kResultDescriptor, F_GETFD) < 0) return false;
  g_resultChannel = kResultDescriptor;
  // Not handed on to what the plug-in may start.
  fcntl(kResultDescriptor, F_SETFD, FD_CLOEXEC);
  return true;
}

void WriteResult(const std::string &text) {
  if (g_resultChannel < 0) return;
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(g_resultChannel, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

std::string DescribeCrash(int code) {
  const char *name = strsignal(code);
  return "signal " + std::to_string(code) + (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

void ExitIfInterrupted() {
  static std::atomic_flag once = ATOMIC_FLAG_INIT;
  const int signal = g_signal.load();
  if (signal == 0 || once.test_and_set()) return;
  if (g_onInterrupt) g_onInterrupt();
  std::fprintf(stderr,
               "\nnvx-plugin-check: interrupted (signal %d); its children ended, its work folder removed\n",
               signal);
  _exit(128 + signal);
}

void CleanUpOnInterrupt(std::function<void()> cleanup) {
  g_onInterrupt = std::move(cleanup);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {}
    g_signal = signal;
    for (std::atomic<pid_t> *group : {&g_childGroup, &g_serverGroup}) {
      const pid_t g = group->load();
      if (g > 0) kill(-g, SIGKILL);
    }
    // The checker's thread ends itself at its next child; should it not come, this thread does.
    sleep(3);
    ExitIfInterrupted();
  }).detach();
}

bool ServerProcess::Start(const std::string &program, const std::vector<std::string> &args, int timeoutMs,
                          std::string *firstLine, std::string *why) {
  Pipes pipes;
  if (!MakePipes(&pipes, false, why)) return false;
  const pid_t pid = Spawn(program, args, &pipes, 0, why);
  CloseIf(&pipes.input[0]);
  CloseIf(&pipes.input[1]);
  CloseIf(&pipes.output[1]);
  if (pid == 0) {
    pipes.CloseAll();
    return false;
  }
  const int out = pipes.output[0];
  pid_ = pid;
  handle_ = out;
  g_serverGroup = pid;
  const long long deadline = NowMs() + timeoutMs;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const long long left = deadline - NowMs();
    pollfd p{out, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      *why = program + " printed nothing within " + std::to_string(timeoutMs) + " ms";
      Stop();
      return false;
    }
    char c;
    if (read(out, &c, 1) != 1) {
      *why = program + " ended at start";
      Stop();
      return false;
    }
    line += c;
  }
  line.pop_back();
  *firstLine = line;
  // Its further output (a line per request) is read and dropped, so that it never fills the pipe.
  std::thread([out] {
    char chunk[4096];
    while (read(out, chunk, sizeof chunk) > 0) {}
    close(out);
  }).detach();
  handle_ = 0;
  return true;
}

void ServerProcess::Stop() {
  if (pid_ == 0) return;
  const pid_t pid = static_cast<pid_t>(pid_);
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  kill(-pid, SIGKILL);
  g_serverGroup = 0;
  if (handle_ != 0) close(static_cast<int>(handle_));
  pid_ = 0;
  handle_ = 0;
}

}  // namespace plugincheck
