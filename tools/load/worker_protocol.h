// What nvx-load's parent and its workers say to each other, written and read here only.
//
// Parent to worker, on the worker's standard input, then closed: its job, one "key=value" line per
// field of Job (the keys are JobFields' names below).
//
// Worker to parent, on the worker's standard output, one line each:
//   S <phase> <result> <start_us> <latency_us> <reason>   one timed call: phase prelogin, login or relogin;
//                                                        the NVX result; its start since the run's start
//                                                        and its latency in microseconds; for a result
//                                                        other than 1 the reason (one line, at most 120 bytes)
//   C <user_us> <system_us> <logins> <rss_early_kb> <rss_end_kb>
//                                                        at its end: the CPU time of its logins after the
//                                                        first, their number, its resident size after 1000
//                                                        logins (0: fewer) and at the end
//   X <why>                                              it could not set up (no libraries, no endpoint)
//   E                                                    its end: every line before it was written
#ifndef NVX_TOOLS_LOAD_WORKER_PROTOCOL_H
#define NVX_TOOLS_LOAD_WORKER_PROTOCOL_H

#include <string>

namespace load {

// One worker's job.
struct Job {
  std::string libraries;  // the engine, transport and crypto library
  std::string address;    // numeric IPv4 of the target
  long long port = 0;
  long long timeoutMs = 5000;
  std::string method;  // code, sms, cert
  long long policy = 0;
  long long relogin = 0;
  std::string account, password, code, outbox;
  long long count = 0;         // 0: until the deadline
  long long startNs = 0;       // the run's start (CLOCK_MONOTONIC, shared by every process)
  long long deadlineNs = 0;    // no login starts after it
  long long allowRemote = 0;   // 1: the target need not be loopback
  long long parent = 0;        // the parent's process id: the worker ends when it is gone
  std::string folder;          // the worker's own folder
  long long removeFolder = 0;  // 1: the worker removes its folder (and the empty work folder) when it ends early
};

std::string FormatJob(const Job &job);
// False when a line is not one of Job's keys.
bool ParseJob(const std::string &text, Job *job);

struct WorkerLine {
  enum class Kind { kSample, kCpu, kSetupError, kEnd } kind = Kind::kEnd;
  // kSample
  std::string phase;
  int result = 0;
  long long startUs = 0, latencyUs = 0;
  std::string text;  // kSample: the reason; kSetupError: why
  // kCpu
  long long userUs = 0, systemUs = 0, logins = 0, rssEarlyKb = 0, rssEndKb = 0;
};

// The line with its '\n'; a text is cut to one line of at most kReasonBytes bytes.
std::string FormatLine(const WorkerLine &line);
// A line without its '\n'; false when it is none of the above.
bool ParseLine(const std::string &text, WorkerLine *line);

constexpr size_t kReasonBytes = 120;

}  // namespace load

#endif  // NVX_TOOLS_LOAD_WORKER_PROTOCOL_H
