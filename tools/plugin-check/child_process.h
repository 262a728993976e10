// Runs a program as a child process, so that a call of the plug-in that crashes or hangs ends the child
// and not the checker: its standard output read in full, a time limit after which it is killed. Also
// starts a long-running server process whose first output line is wanted. Implemented by
// child_process_posix.cpp and child_process_win32.cpp.
#ifndef NVX_TOOLS_PLUGIN_CHECK_CHILD_PROCESS_H
#define NVX_TOOLS_PLUGIN_CHECK_CHILD_PROCESS_H

#include <string>
#include <vector>

namespace plugincheck {

struct ChildResult {
  enum class End { kExited, kCrashed, kTimedOut, kNotStarted } end = End::kNotStarted;
  int code = 0;        // exit status, or the signal / exception code of a crash
  std::string output;  // standard output (standard error is left to the terminal)
  std::string why;     // why it did not start
};

// Runs program with args (args[0] is not the program name) and waits at most timeoutMs for it to end.
ChildResult RunChild(const std::string &program, const std::vector<std::string> &args, int timeoutMs);

// A crash described for a report ("signal 11 (SIGSEGV)", "exception 0xC0000005").
std::string DescribeCrash(int code);

// A server process started by StartServer; Stop ends it (SIGTERM, then kill).
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;
  ~ServerProcess() { Stop(); }
  // Starts program with args and waits at most timeoutMs for its first line of output (in *firstLine).
  bool Start(const std::string &program, const std::vector<std::string> &args, int timeoutMs,
             std::string *firstLine, std::string *why);
  void Stop();

 private:
  long long pid_ = 0;
  long long handle_ = 0;
};

// True where this build can start and stop a server process (POSIX; not the Win32 build under Wine,
// whose simulator is a Linux program).
extern const bool kCanStartServer;

}  // namespace plugincheck

#endif  // NVX_TOOLS_PLUGIN_CHECK_CHILD_PROCESS_H
