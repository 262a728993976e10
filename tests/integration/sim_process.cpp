/*
 * Starts nvx-sim with posix_spawn and reads what it prints from files in a temporary folder.
 * SimProcess keeps one running: the constructor polls the output for the port, later calls signal
 * it or reread its files, and Stop, which the destructor also calls, ends and reaps it. pid_ ties
 * these together, with -1 meaning there is no process to signal or wait for. RunSim instead waits
 * for the process to end and keeps its two output streams apart.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace e2e {

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string> &extra) {
  char pattern[] = "/tmp/nvx-sim-XXXXXX";
  const char *made = mkdtemp(pattern);
  if (made == nullptr) return;
  folder_ = made;
  const std::string output = folder_ + "/output.txt";

  std::vector<std::string> args = {NVX_SIM_PATH, "--port", "0", "--accounts", NVX_E2E_ACCOUNTS,
                                   "--outbox", folder_ + "/outbox.txt"};
  // Appended after the defaults, so a test that passes its own --port counts on the later value
  // winning.
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: standard output is opened first and then duplicated to 2, so both streams
  // share one file and one write position.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  pid_ = pid;

  // The first line says where it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::string prefix = "listening on 127.0.0.1:";
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadFile(output);
    const size_t end = text.find('\n');
    // Waiting for the newline keeps a half-written port from being parsed. A first line other than
    // the listening one ends the wait with port_ still 0.
    if (end != std::string::npos) {
      if (text.compare(0, prefix.size(), prefix) == 0) port_ = std::atoi(text.c_str() + prefix.size());
      return;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its pid may be reused; clearing pid_ keeps Stop and
      // Signal from hitting a stranger.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

SimProcess::~SimProcess() {
  // The process ends before its folder is removed, as it may still write there.
  Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

int SimProcess::Stop() {
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SimProcess::LastSmsCode(const std::string &account) const {
  std::istringstream lines(ReadFile(folder_ + "/outbox.txt"));
  std::string name, phone, code, last;
  while (lines >> name >> phone >> code) {
    if (name == account) last = code;
  }
  return last;
}

std::string SimProcess::Output() const { return ReadFile(folder_ + "/output.txt"); }

void SimProcess::Signal(int signal) const {
  // kill with -1 would signal every process it may reach, hence the test.
  if (pid_ > 0) kill(pid_, signal);
}

SimRun RunSim(const std::vector<std::string> &args) {
  SimRun run;
  char pattern[] = "/tmp/nvx-sim-run-XXXXXX";
  const char *made = mkdtemp(pattern);
  if (made == nullptr) return run;
  const std::string folder = made;
  std::vector<std::string> all = {NVX_SIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (folder + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (folder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
      // Out of time: the process is killed and reaped, and run.status stays -1.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
    }
  }
  run.out = ReadFile(folder + "/out");
  run.err = ReadFile(folder + "/err");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return run;
}

}  // namespace e2e
