// What nvx-load measured, and how it is shown: per login method and phase the count, the logins per
// second and the latency percentiles; the errors by result and reason; a text table, JSON, and an SVG
// of latency over time beside the latency histogram.
#ifndef NVX_TOOLS_LOAD_REPORT_H
#define NVX_TOOLS_LOAD_REPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace load {

// One timed export call of a worker.
struct Sample {
  std::string method;       // code, sms, cert
  std::string phase;        // prelogin, login, relogin
  int result = 0;           // the NVX result code
  double startSeconds = 0;  // since the run began
  double latencyMs = 0;
  std::string reason;  // for a result other than 1: the server's reason or the engine's message (UTF-8)
};

struct PhaseFigures {
  std::string method;
  std::string phase;
  long long calls = 0;
  long long ok = 0;
  double okPerSecond = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;  // milliseconds, of the accepted calls
};

struct ErrorCount {
  int result = 0;
  std::string reason;
  long long count = 0;
};

struct Summary {
  std::string target;
  std::string method;
  int workers = 0;
  double seconds = 0;    // from the first start to the last end
  long long logins = 0;  // accepted calls of phase login
  double loginsPerSecond = 0;
  std::vector<PhaseFigures> phases;
  std::vector<ErrorCount> errors;
  // The workers' CPU time per login (with its re-logins), over each worker's logins after its first: the
  // process start, the libraries' loading and the plug-in's session opening are left out.
  double cpuMsPerLogin = 0;  // user and system
  double cpuUserMsPerLogin = 0;
  double cpuSystemMsPerLogin = 0;
  long long rssEarlyKb = 0;  // the largest worker's resident size after its first 1000 logins (0: fewer)
  long long rssEndKb = 0;    // and at its end
};

// The value below which the fraction q (0 to 1) of sorted values lies (nearest rank).
double Percentile(const std::vector<double> &sorted, double q);

Summary Summarise(const std::vector<Sample> &samples, const std::string &target, const std::string &method,
                  int workers, double seconds);

std::string ResultName(int result);
std::string Table(const Summary &summary);
std::string Json(const Summary &summary);
// Latency over time (one dot per call, at most a few thousand) and the histogram of the accepted calls.
std::string Svg(const Summary &summary, const std::vector<Sample> &samples);

}  // namespace load

#endif  // NVX_TOOLS_LOAD_REPORT_H
