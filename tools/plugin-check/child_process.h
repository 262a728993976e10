// Runs a program as a child process, so that a call of the plug-in that crashes, hangs, floods or forks
// ends the child and not the checker. Each child runs in a group of its own (a process group; on Win32 a
// job object) with a time limit, a CPU-time and an address-space limit; the group is killed at the time
// limit and when the child ends, and what it left running is reported. The child's standard output and
// error go to a capture (bounded); its results travel on a channel of their own, which the plug-in does
// not share by accident; its standard input carries what the parent hands it (the password), and is then
// closed. Also starts a long-running server process whose first output line is wanted, and cleans up when
// the checker is interrupted. Implemented by child_process_posix.cpp and child_process_win32.cpp.
#ifndef NVX_TOOLS_PLUGIN_CHECK_CHILD_PROCESS_H
#define NVX_TOOLS_PLUGIN_CHECK_CHILD_PROCESS_H

#include <functional>
#include <string>
#include <vector>

namespace plugincheck {

// Bytes of captured output (and of results) kept from one child: more ends it as a flood.
constexpr long long kChildOutputCap = 1 << 20;
// The address space a child may map (POSIX; a build with AddressSanitizer, which maps terabytes of
// shadow memory, sets none), and the job memory limit on Win32.
constexpr long long kChildMemoryLimit = 1LL << 30;

// The option that tells a child where its result channel is (RunChild appends it with its value).
constexpr char kResultChannelOption[] = "--results";

struct ChildResult {
  enum class End { kExited, kCrashed, kTimedOut, kFlooded, kNotStarted } end = End::kNotStarted;
  int code = 0;                 // exit status, or the signal / exception code of a crash
  std::string output;           // its standard output and error, at most kChildOutputCap bytes
  std::string results;          // what it wrote on its result channel, at most kChildOutputCap bytes
  bool floodedResults = false;  // kFlooded: the result channel overflowed (else the output did)
  bool leftBehind = false;      // processes of its group were still running after it ended (then killed)
  std::string why;              // why it did not start
};

// Runs program with args (args[0] is not the program name) plus kResultChannelOption and its value;
// writes input to its standard input and closes it; waits at most timeoutMs for it to end. Its CPU time
// is limited to the time limit.
ChildResult RunChild(const std::string &program, const std::vector<std::string> &args, const std::string &input,
                     int timeoutMs);

// Child side: opens the result channel named by the value of kResultChannelOption; false when it is none.
bool OpenResultChannel(const std::string &value);
// Child side: writes text on the result channel (nothing when none is open).
void WriteResult(const std::string &text);

// A crash described for a report ("signal 11 (SIGSEGV)", "exception 0xC0000005").
std::string DescribeCrash(int code);

// On SIGINT or SIGTERM (Win32: a console interrupt) the running children's groups and the server are
// killed at once; the checker's own thread then runs cleanup (it removes the work folder) at its next
// child or at ExitIfInterrupted, and exits with 128 + the signal (after a few seconds the handler does
// it itself). Call once, before any thread is started.
void CleanUpOnInterrupt(std::function<void()> cleanup);
// Runs the cleanup and exits when an interrupt came; RunChild calls it before and after each child.
void ExitIfInterrupted();

// A server process started by StartServer, in a group of its own; Stop ends it (SIGTERM, then kill).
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
