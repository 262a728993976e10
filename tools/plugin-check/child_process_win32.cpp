/*
 * Runs a child process to its end under limits on time, memory and output, and gives the child
 * side a separate channel for its results. RunChild starts the child suspended, puts it in a job
 * and polls two pipes until the child ends, floods them or runs out of time. The handle number of
 * the result pipe travels on the command line; OpenResultChannel must accept it before WriteResult
 * has any effect. g_childJob shares the running job with the console handler, which works on
 * another thread, and ExitIfInterrupted lets one caller clean up and leave.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "child_process.h"

namespace plugincheck {

// Must agree with ServerProcess::Start below, which fails in this build; RunLoginChecks asks it
// before it counts on starting a server.
const bool kCanStartServer = false;

namespace {

// The job of the child running now, for the interrupt handler.
std::atomic<HANDLE> g_childJob{nullptr};
// Null until OpenResultChannel accepts a handle; WriteResult drops its text until then.
HANDLE g_resultChannel = nullptr;

// One argument quoted as the C run-time's command-line parser reads it back.
std::string Quote(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  int backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are escapes only in front of a quote. One backslash before a quote thus becomes
    // 1 * 2 + 1 = 3, the last of them escaping the quote; before other characters they go out
    // unchanged.
    out.append(static_cast<size_t>(c == '"' ? backslashes * 2 + 1 : backslashes), '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows, so trailing backslashes are doubled; otherwise the last one would
  // escape it and the argument would run on.
  out.append(static_cast<size_t>(backslashes * 2), '\\');
  return out + "\"";
}

// Nulls the handle as well, so a second call on the same one does nothing.
void CloseIf(HANDLE *h) {
  if (*h != nullptr) CloseHandle(*h);
  *h = nullptr;
}

// A pipe whose end `inherited` (0 read, 1 write) the child inherits.
bool MakePipe(HANDLE ends[2], int inherited) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&ends[0], &ends[1], &inherit, 0)) return false;
  // The parent's end stays out of the child: a child that held the write end of its own standard
  // input would never see end of file there.
  SetHandleInformation(ends[1 - inherited], HANDLE_FLAG_INHERIT, 0);
  return true;
}

// A job that kills its processes when closed, with the time and memory limits of a child.
HANDLE MakeJob(int cpuSeconds) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME;
  // The limit counts user-mode time in units of 100 ns: 6 seconds are 60,000,000.
  limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = static_cast<LONGLONG>(cpuSeconds) * 10000000LL;
  limits.ProcessMemoryLimit = static_cast<SIZE_T>(kChildMemoryLimit);
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

DWORD ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) return 0;
  return info.ActiveProcesses;
}

enum class Read { kSome, kNone, kEnd };

// Peeks first, because ReadFile on an empty pipe would block the polling loop. *total counts all
// bytes read while *into stops growing at kChildOutputCap, so the caller notices a flood without
// storing it.
Read ReadSome(HANDLE pipe, std::string *into, long long *total) {
  DWORD available = 0;
  if (pipe == nullptr) return Read::kEnd;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return Read::kEnd;
  if (available == 0) return Read::kNone;
  char chunk[65536];
  DWORD got = 0;
  if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0)
    return Read::kEnd;
  *total += got;
  if (static_cast<long long>(into->size()) < kChildOutputCap) {
    into->append(chunk, static_cast<size_t>(
                            std::min<long long>(got, kChildOutputCap - static_cast<long long>(into->size()))));
  }
  return Read::kSome;
}

}  // namespace

ChildResult RunChild(const std::string &program, const std::vector<std::string> &args, const std::string &input,
                     int timeoutMs) {
  ExitIfInterrupted();
  ChildResult result;
  HANDLE in[2] = {nullptr, nullptr}, out[2] = {nullptr, nullptr}, res[2] = {nullptr, nullptr};
  if (!MakePipe(in, 0) || !MakePipe(out, 1) || !MakePipe(res, 1)) {
    for (HANDLE *h : {&in[0], &in[1], &out[0], &out[1], &res[0], &res[1]}) CloseIf(h);
    result.why = "CreatePipe failed";
    return result;
  }
  std::string line = Quote(program);
  for (const std::string &a : args) line += " " + Quote(a);
  // An inherited handle has the same value in the child, so its number is enough to find it there.
  line += std::string(" ") + kResultChannelOption + " " +
          std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(res[1])));
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in[0];
  start.hStdOutput = out[1];
  start.hStdError = out[1];
  PROCESS_INFORMATION process{};
  // Rounded up with a second to spare: 5000 ms gives 5999 / 1000 + 1 = 6, so a child busy on one
  // thread meets the deadline below first.
  const int cpuSeconds = (timeoutMs + 999) / 1000 + 1;
  HANDLE job = MakeJob(cpuSeconds);
  // No error box for a crash of the child: it ends, and the exception code is its exit code.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // Suspended, so that it is in the job before it runs any code and what it starts belongs to the
  // job too.
  const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                      nullptr, &start, &process);
  SetErrorMode(oldMode);
  // While the parent kept its copies of the write ends, the pipes would not report their end after
  // the child is gone.
  CloseIf(&in[0]);
  CloseIf(&out[1]);
  CloseIf(&res[1]);
  if (!started) {
    result.why = "CreateProcess failed for " + program;
    for (HANDLE *h : {&in[1], &out[0], &res[0], &job}) CloseIf(h);
    return result;
  }
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  g_childJob = job;
  ResumeThread(process.hThread);
  if (!input.empty()) {
    DWORD written = 0;
    WriteFile(in[1], input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  CloseIf(&in[1]);

  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  long long outputTotal = 0, resultsTotal = 0;
  bool ended = false;
  for (;;) {
    // Sampled before the pipes are read: the loop ends on a pass that began after the exit and
    // found both pipes empty, so the child's last bytes are not lost.
    if (!ended) ended = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    bool any = false;
    for (int k = 0; k < 2; ++k) {
      HANDLE *pipe = k == 0 ? &out[0] : &res[0];
      const Read read =
          ReadSome(*pipe, k == 0 ? &result.output : &result.results, k == 0 ? &outputTotal : &resultsTotal);
      if (read == Read::kSome) any = true;
      if (read == Read::kEnd) CloseIf(pipe);
    }
    if (outputTotal > kChildOutputCap || resultsTotal > kChildOutputCap) {
      result.end = ChildResult::End::kFlooded;
      result.floodedResults = resultsTotal > kChildOutputCap;
      break;
    }
    if (ended && !any) break;
    if (!ended && GetTickCount64() >= deadline) {
      result.end = ChildResult::End::kTimedOut;
      break;
    }
    if (!any) Sleep(2);
  }
  if (!ended) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  // After a crash the job may hold the system's crash handler (Wine's winedbg), not the plug-in's doing.
  if (ended && code < 0xC0000000u && job != nullptr && ActiveProcesses(job) > 0) result.leftBehind = true;
  if (job != nullptr) TerminateJobObject(job, 1);
  // Withdrawn before the job's handle is closed below, so the handler does not pick up a closed
  // one.
  g_childJob = nullptr;
  ExitIfInterrupted();
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  for (HANDLE *h : {&out[0], &res[0], &job}) CloseIf(h);
  // A flood or a timeout set above stands. Otherwise the exit code decides: 0xC0000005, an access
  // violation, is a crash, while 1 is an ordinary exit.
  if (result.end == ChildResult::End::kNotStarted) {
    result.end = code >= 0xC0000000u ? ChildResult::End::kCrashed : ChildResult::End::kExited;
    result.code = static_cast<int>(code);
  }
  return result;
}

bool OpenResultChannel(const std::string &value) {
  char *end = nullptr;
  const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
  // strtoull stops at the first character that is no digit, so "12x" is refused here.
  if (value.empty() || *end != '\0') return false;
  HANDLE channel = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
  if (GetFileType(channel) != FILE_TYPE_PIPE) return false;
  // Not handed on to what the plug-in may start.
  SetHandleInformation(channel, HANDLE_FLAG_INHERIT, 0);
  g_resultChannel = channel;
  return true;
}

void WriteResult(const std::string &text) {
  if (g_resultChannel == nullptr) return;
  DWORD written = 0;
  WriteFile(g_resultChannel, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string DescribeCrash(int code) {
  char text[64];
  // The cast brings back the unsigned code: -1073741819 prints as 0xC0000005.
  std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(code)));
  return text;
}

namespace {

std::function<void()> g_onInterrupt;
std::atomic<int> g_signal{0};

BOOL WINAPI OnConsoleInterrupt(DWORD) {
  // Set before the job is ended, so that RunChild, woken by the child's death, finds it in
  // ExitIfInterrupted and does not report a result.
  g_signal = 2;
  HANDLE job = g_childJob.load();
  if (job != nullptr) TerminateJobObject(job, 1);
  // The checker's thread ends itself at its next child; should it not come, this one does.
  Sleep(3000);
  ExitIfInterrupted();
  return TRUE;
}

}  // namespace

void ExitIfInterrupted() {
  // The checker's thread and the handler's may both come here; the first one through cleans up, a
  // later one returns.
  static std::atomic_flag once = ATOMIC_FLAG_INIT;
  if (g_signal.load() == 0 || once.test_and_set()) return;
  if (g_onInterrupt) g_onInterrupt();
  std::fprintf(stderr, "\nnvx-plugin-check: interrupted; its children ended, its work folder removed\n");
  ExitProcess(130);
}

void CleanUpOnInterrupt(std::function<void()> cleanup) {
  // Stored before the handler is registered, which may run at once on another thread.
  g_onInterrupt = std::move(cleanup);
  SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
}

bool ServerProcess::Start(const std::string &program, const std::vector<std::string> &, int, std::string *,
                          std::string *why) {
  *why = "this build cannot start " + program;
  return false;
}

void ServerProcess::Stop() {}

}  // namespace plugincheck
