/*
 * Runs a child through CreateProcessA with its output on an anonymous pipe, which RunChild polls
 * together with the process handle and the deadline instead of blocking in a read. Quote builds
 * the single command line from the arguments, and the exit code decides between exited and
 * crashed. Starting a server is refused here, in line with kCanStartServer.
 */
#include <windows.h>

#include <cstdio>

#include "child_process.h"

namespace plugincheck {

const bool kCanStartServer = false;

namespace {

// One argument quoted as the C run-time's command-line parser reads it back.
std::string Quote(const std::string &arg) {
  // An empty argument has to be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  int backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes act as escapes only before a quote: a"b becomes "a\"b", while those before other
    // characters stay as they are.
    out.append(static_cast<size_t>(c == '"' ? backslashes * 2 + 1 : backslashes), '\\');
    backslashes = 0;
    out += c;
  }
  out.append(static_cast<size_t>(backslashes * 2), '\\');
  return out + "\"";
}

}  // namespace

ChildResult RunChild(const std::string &program, const std::vector<std::string> &args, int timeoutMs) {
  ChildResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    result.why = "CreatePipe failed";
    return result;
  }
  // Only the write end is meant for the child; the read end stays with the parent.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::string line = Quote(program);
  for (const std::string &a : args) line += " " + Quote(a);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = writeEnd;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // No error box for a crash of the child: it ends, and the exception code is its exit code.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
  SetErrorMode(oldMode);
  // The parent's copy must go, or the pipe would not report closed when the child ends.
  CloseHandle(writeEnd);
  if (!started) {
    result.why = "CreateProcess failed for " + program;
    CloseHandle(readEnd);
    return result;
  }
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  bool timedOut = false;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // the child closed it
    if (available > 0) {
      char chunk[4096];
      DWORD got = 0;
      if (!ReadFile(readEnd, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr) || got == 0) break;
      result.output.append(chunk, got);
      continue;
    }
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
      // Ended: what is left in the pipe is read on the next turns until it reports closed.
      DWORD more = 0;
      // Peeked again because the child may have written between the first peek and its end.
      if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &more, nullptr) || more == 0) break;
      continue;
    }
    if (GetTickCount64() >= deadline) {
      timedOut = true;
      TerminateProcess(process.hProcess, 1);
      break;
    }
    Sleep(2);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(readEnd);
  // Tested first, as the exit code may then be just the 1 given to TerminateProcess.
  if (timedOut) {
    result.end = ChildResult::End::kTimedOut;
  } else if (code >= 0xC0000000u) {
    result.end = ChildResult::End::kCrashed;
    // 0xC0000005, an access violation, lands here. As an int it turns negative, and DescribeCrash
    // casts it back to DWORD to print it.
    result.code = static_cast<int>(code);
  } else {
    result.end = ChildResult::End::kExited;
    result.code = static_cast<int>(code);
  }
  return result;
}

std::string DescribeCrash(int code) {
  char text[64];
  std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(code)));
  return text;
}

bool ServerProcess::Start(const std::string &program, const std::vector<std::string> &, int, std::string *,
                          std::string *why) {
  *why = "this build cannot start " + program;
  return false;
}

// Start launches nothing in this build, so there is no process to end.
void ServerProcess::Stop() {}

}  // namespace plugincheck
