/*
 * Forks and execs a program with its standard output on a pipe. Spawn does this for both callers:
 * RunChild drains the pipe, then reaps the child and sorts its status into exited, crashed or
 * timed out, while ServerProcess::Start reads one line and leaves the process running until Stop.
 * In RunChild a single deadline covers both the reading and the reaping.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "child_process.h"

namespace plugincheck {

const bool kCanStartServer = true;

namespace {

// Monotonic, so a change of the wall clock cannot move a deadline; 5 s and 250000000 ns give 5250.
long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Forks program with args, its standard output on a pipe (read end in *out). 0 on failure.
pid_t Spawn(const std::string &program, const std::vector<std::string> &args, int *out, std::string *why) {
  int fds[2];
  if (pipe(fds) != 0) {
    *why = std::string("pipe: ") + strerror(errno);
    return 0;
  }
  // Built before the fork, so the child only has to redirect and exec. The pointers borrow from
  // program and args, and execv needs the closing null.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    *why = std::string("fork: ") + strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", program.c_str(), strerror(errno));
    // _exit leaves the stdio buffers copied from the parent unflushed. Since the fork itself
    // worked, RunChild reports a failed exec as kExited with code 127, not as kNotStarted.
    _exit(127);
  }
  // While the parent held a write end, read would not see end of file after the child ends.
  close(fds[1]);
  *out = fds[0];
  return pid;
}

}  // namespace

ChildResult RunChild(const std::string &program, const std::vector<std::string> &args, int timeoutMs) {
  ChildResult result;
  int out = -1;
  const pid_t pid = Spawn(program, args, &out, &result.why);
  if (pid == 0) return result;
  const long long deadline = NowMs() + timeoutMs;
  bool timedOut = false;
  for (;;) {
    const long long left = deadline - NowMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(chunk, static_cast<size_t>(n));
  }
  close(out);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  // The child closed its output: it ends now, or it is killed at the deadline.
  for (;;) {
    // After a kill the wait may block; until then it polls about every 2 ms, and reaching the
    // deadline switches it over.
    const pid_t done = waitpid(pid, &status, timedOut ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (NowMs() >= deadline) {
      kill(pid, SIGKILL);
      timedOut = true;
    } else {
      usleep(2000);
    }
  }
  if (timedOut) {
    result.end = ChildResult::End::kTimedOut;
  } else if (WIFSIGNALED(status)) {
    result.end = ChildResult::End::kCrashed;
    result.code = WTERMSIG(status);
  } else {
    result.end = ChildResult::End::kExited;
    result.code = WEXITSTATUS(status);
  }
  return result;
}

std::string DescribeCrash(int code) {
  const char *name = strsignal(code);
  return "signal " + std::to_string(code) + (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

bool ServerProcess::Start(const std::string &program, const std::vector<std::string> &args, int timeoutMs,
                          std::string *firstLine, std::string *why) {
  int out = -1;
  const pid_t pid = Spawn(program, args, &out, why);
  if (pid == 0) return false;
  // Stored before waiting for output, so that Stop can end the child and close the pipe on the
  // failure paths below.
  pid_ = pid;
  handle_ = out;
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
    while (read(out, chunk, sizeof chunk) > 0) {
    }
    close(out);
  }).detach();
  // The reader thread now owns the descriptor and closes it; the zero keeps Stop from closing it
  // too.
  handle_ = 0;
  return true;
}

void ServerProcess::Stop() {
  if (pid_ == 0) return;
  const pid_t pid = static_cast<pid_t>(pid_);
  kill(pid, SIGTERM);
  int status = 0;
  // Up to 200 waits of 10 ms, about 2 s, for SIGTERM to work. If the loop reaped the child, the
  // next waitpid returns -1 rather than 0, so no SIGKILL is sent.
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (handle_ != 0) close(static_cast<int>(handle_));
  pid_ = 0;
  handle_ = 0;
}

}  // namespace plugincheck
