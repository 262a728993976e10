#include "load_report.h"

#include <cmath>
#include <cstring>

#include "terminal_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace load {
namespace {

// Formats with a fixed number of decimals, so Fixed(2.5, 2) gives "2.50". Text beyond 63
// characters is cut by snprintf.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Returns the text with its surrounding quotes, so callers add none. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 reasons intact.
std::string JsonText(const std::string &text) {
  std::string out = "\"";
  // Read as unsigned: with a signed char, the bytes of a UTF-8 character would be negative and
  // fall into the control-character branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string XmlText(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

}  // namespace

// Expects ascending values; no check is made. With 5 values and q 0.50 the rank is ceil(2.5) = 3,
// so the third value is returned. An empty list gives 0.
double Percentile(const std::vector<double> &sorted, double q) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  // A q of 0 gives rank 0, which would index before the first value; the next check guards the
  // other end against a q above 1.
  if (rank < 1) rank = 1;
  if (rank > sorted.size()) rank = sorted.size();
  return sorted[rank - 1];
}

// A code outside the four known ones keeps its number in the text, so 7 becomes "RESULT 7".
std::string ResultName(int result) {
  switch (result) {
    case 1: return "OK";
    case 0: return "REFUSED";
    case -1: return "COMM";
    case -2: return "FAILED";
    default: return "RESULT " + std::to_string(result);
  }
}

Summary Summarise(const std::vector<Sample> &samples, const std::string &target, const std::string &method,
                  int workers, double seconds) {
  Summary summary;
  summary.target = target;
  summary.method = method;
  summary.workers = workers;
  summary.seconds = seconds;
  std::map<std::pair<std::string, std::string>, std::vector<double>> okLatencies;
  std::map<std::pair<std::string, std::string>, long long> calls;
  std::map<std::pair<int, std::string>, long long> errors;
  std::vector<std::pair<std::string, std::string>> order;
  for (const Sample &s : samples) {
    const auto key = std::make_pair(s.method, s.phase);
    if (calls[key]++ == 0) order.push_back(key);
    if (s.result == 1)
      okLatencies[key].push_back(s.latencyMs);
    else
      ++errors[{s.result, s.reason}];
  }
  static const char *const kPhaseOrder[] = {"prelogin", "login", "relogin"};
  auto rank = [](const std::string &phase) {
    for (int i = 0; i < 3; ++i)
      if (phase == kPhaseOrder[i]) return i;
    return 3;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const auto &a, const auto &b) { return rank(a.second) < rank(b.second); });
  for (const auto &key : order) {
    std::vector<double> &latencies = okLatencies[key];
    std::sort(latencies.begin(), latencies.end());
    PhaseFigures f;
    f.method = key.first;
    f.phase = key.second;
    f.calls = calls[key];
    f.ok = static_cast<long long>(latencies.size());
    f.okPerSecond = seconds > 0 ? static_cast<double>(f.ok) / seconds : 0;
    f.p50 = Percentile(latencies, 0.50);
    f.p90 = Percentile(latencies, 0.90);
    f.p99 = Percentile(latencies, 0.99);
    f.max = latencies.empty() ? 0 : latencies.back();
    if (f.phase == "login") summary.logins += f.ok;
    summary.phases.push_back(f);
  }
  summary.loginsPerSecond = seconds > 0 ? static_cast<double>(summary.logins) / seconds : 0;
  for (const auto &[key, count] : errors) summary.errors.push_back(ErrorCount{key.first, key.second, count});
  std::sort(summary.errors.begin(), summary.errors.end(),
            [](const ErrorCount &a, const ErrorCount &b) { return a.count > b.count; });
  return summary;
}

std::string Table(const Summary &s) {
  std::ostringstream out;
  out << "nvx-load: " << s.workers << " worker" << (s.workers == 1 ? "" : "s") << ", " << s.method
      << " logins against " << s.target << ", " << Fixed(s.seconds, 2) << " s, " << s.logins
      << " logins accepted (" << Fixed(s.loginsPerSecond, 1) << "/s)\n";
  char line[256];
  std::snprintf(line, sizeof line, "%-7s %-9s %9s %9s %10s %9s %9s %9s %9s\n", "method", "phase", "calls", "ok",
                "ok/s", "p50 ms", "p90 ms", "p99 ms", "max ms");
  out << line;
  for (const PhaseFigures &f : s.phases) {
    std::snprintf(line, sizeof line, "%-7s %-9s %9lld %9lld %10.1f %9.3f %9.3f %9.3f %9.3f\n", f.method.c_str(),
                  f.phase.c_str(), f.calls, f.ok, f.okPerSecond, f.p50, f.p90, f.p99, f.max);
    out << line;
  }
  out << "worker CPU per login: " << Fixed(s.cpuMsPerLogin, 3) << " ms (user " << Fixed(s.cpuUserMsPerLogin, 3)
      << ", system " << Fixed(s.cpuSystemMsPerLogin, 3)
      << ", after each worker's first login); worker RSS: " << s.rssEndKb << " KiB at the end";
  if (s.rssEarlyKb > 0) out << ", " << s.rssEarlyKb << " KiB after 1000 logins";
  out << "\n";
  if (s.errors.empty()) {
    out << "errors: none\n";
  } else {
    out << "errors:\n";
    for (const ErrorCount &e : s.errors) {
      out << "  " << e.count << " x " << ResultName(e.result) << " (" << e.result
          << "): " << tool::EscapeForTerminal(e.reason) << "\n";
    }
  }
  return out.str();
}

std::string Json(const Summary &s) {
  std::ostringstream out;
  out << "{\"target\":" << JsonText(s.target) << ",\"method\":" << JsonText(s.method)
      << ",\"workers\":" << s.workers << ",\"seconds\":" << Fixed(s.seconds, 3) << ",\"logins\":" << s.logins
      << ",\"logins_per_second\":" << Fixed(s.loginsPerSecond, 2)
      << ",\"cpu_ms_per_login\":" << Fixed(s.cpuMsPerLogin, 4)
      << ",\"cpu_user_ms_per_login\":" << Fixed(s.cpuUserMsPerLogin, 4)
      << ",\"cpu_system_ms_per_login\":" << Fixed(s.cpuSystemMsPerLogin, 4)
      << ",\"rss_kb_after_1000\":" << s.rssEarlyKb << ",\"rss_kb_end\":" << s.rssEndKb << ",\"phases\":[";
  for (size_t i = 0; i < s.phases.size(); ++i) {
    const PhaseFigures &f = s.phases[i];
    out << (i ? "," : "") << "{\"method\":" << JsonText(f.method) << ",\"phase\":" << JsonText(f.phase)
        << ",\"calls\":" << f.calls << ",\"ok\":" << f.ok << ",\"ok_per_second\":" << Fixed(f.okPerSecond, 2)
        << ",\"p50_ms\":" << Fixed(f.p50, 4) << ",\"p90_ms\":" << Fixed(f.p90, 4)
        << ",\"p99_ms\":" << Fixed(f.p99, 4) << ",\"max_ms\":" << Fixed(f.max, 4) << "}";
  }
  out << "],\"errors\":[";
  for (size_t i = 0; i < s.errors.size(); ++i) {
    const ErrorCount &e = s.errors[i];
    out << (i ? "," : "") << "{\"result\":" << e.result << ",\"result_name\":" << JsonText(ResultName(e.result))
        << ",\"reason\":" << JsonText(e.reason) << ",\"count\":" << e.count << "}";
  }
  out << "]}\n";
  return out.str();
}

namespace {

// Up to about `count` round tick values from 0 to top: steps of 1, 2 or 5 times a power of ten.
std::vector<double> Ticks(double top, int count) {
  std::vector<double> ticks;
  if (top <= 0) return {0};
  const double raw = top / count;
  double step = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (step * factor >= raw) {
      step *= factor;
      break;
    }
  }
  for (double t = 0; t <= top * 1.0001; t += step) ticks.push_back(t);
  return ticks;
}

std::string Number(double value) {
  if (value == 0) return "0";
  const double magnitude = std::fabs(value);
  return Fixed(value, magnitude >= 10 ? 0 : magnitude >= 1 ? 1 : magnitude >= 0.1 ? 2 : 3);
}

// The picture's layout: its width, each panel's height, the margins, the gap between the panels.
constexpr int kWidth = 900, kPanel = 300, kLeft = 80, kRight = 20, kTop = 60, kGap = 110;

const char kLoginColour[] = "#1f77b4";
const char kOtherColour[] = "#2ca02c";
const char kErrorColour[] = "#d62728";

}  // namespace

// The second panel: the histogram of accepted latencies, 40 bins spaced evenly on a log scale of latency
// (from the fastest accepted call to the slowest call), its ticks at 1, 2 and 5 times each power of ten.
void HistogramPanel(std::ostringstream &out, const std::vector<Sample> &samples, double minAccepted,
                    double maxLatency) {
  const int plotWidth = kWidth - kLeft - kRight;
  constexpr int kBins = 40;
  const double low = std::log10(minAccepted > 0 ? minAccepted : maxLatency / 10);
  const double high = std::max(std::log10(maxLatency), low + 1e-9);
  std::vector<long long> bins(kBins, 0);
  long long most = 1;
  for (const Sample &x : samples) {
    if (x.result != 1 || x.latencyMs <= 0) continue;
    int b = static_cast<int>(kBins * (std::log10(x.latencyMs) - low) / (high - low));
    b = std::min(std::max(b, 0), kBins - 1);
    most = std::max(most, ++bins[static_cast<size_t>(b)]);
  }
  const int top2 = kTop + kPanel + kGap;
  out << "<text x=\"" << kLeft << "\" y=\"" << top2 - 10
      << "\" font-size=\"14\">latency histogram (accepted calls; latency on a log scale)</text>\n";
  out << "<rect x=\"" << kLeft << "\" y=\"" << top2 << "\" width=\"" << plotWidth << "\" height=\"" << kPanel
      << "\" fill=\"none\" stroke=\"black\"/>\n";
  const double binWidth = static_cast<double>(plotWidth) / kBins;
  for (int b = 0; b < kBins; ++b) {
    const double h = kPanel * static_cast<double>(bins[static_cast<size_t>(b)]) / static_cast<double>(most);
    out << "<rect x=\"" << Fixed(kLeft + b * binWidth, 1) << "\" y=\"" << Fixed(top2 + kPanel - h, 1)
        << "\" width=\"" << Fixed(binWidth - 1, 1) << "\" height=\"" << Fixed(h, 1) << "\" fill=\"" << kLoginColour
        << "\"/>\n";
  }
  // Ticks at 1, 2 and 5 times each power of ten within the range.
  for (int decade = static_cast<int>(std::floor(low)); decade <= static_cast<int>(std::ceil(high)); ++decade) {
    for (double factor : {1.0, 2.0, 5.0}) {
      const double value = factor * std::pow(10.0, decade);
      const double at = std::log10(value);
      if (at < low - 1e-9 || at > high + 1e-9) continue;
      const double px = kLeft + plotWidth * (at - low) / (high - low);
      out << "<line x1=\"" << Fixed(px, 1) << "\" x2=\"" << Fixed(px, 1) << "\" y1=\"" << top2 + kPanel
          << "\" y2=\"" << top2 + kPanel + 4 << "\" stroke=\"black\"/><text x=\"" << Fixed(px, 1) << "\" y=\""
          << top2 + kPanel + 17 << "\" text-anchor=\"middle\">" << Number(value) << " ms</text>\n";
    }
  }
  for (double c : Ticks(static_cast<double>(most), 4)) {
    const double py = top2 + kPanel - kPanel * c / static_cast<double>(most);
    if (c > static_cast<double>(most)) continue;
    out << "<text x=\"" << kLeft - 6 << "\" y=\"" << Fixed(py + 4, 1) << "\" text-anchor=\"end\">" << Number(c)
        << "</text>\n";
  }
  out << "<text x=\"" << kLeft + plotWidth / 2 << "\" y=\"" << top2 + kPanel + 32
      << "\" text-anchor=\"middle\">latency (ms, log scale); bars: calls per bin</text>\n";
}

std::string Svg(const Summary &s, const std::vector<Sample> &samples) {
  constexpr size_t kMostPoints = 4000;
  const int plotWidth = kWidth - kLeft - kRight;
  double maxLatency = 0, minAccepted = 0;
  double maxTime = s.seconds > 0 ? s.seconds : 1;
  for (const Sample &x : samples) {
    maxLatency = std::max(maxLatency, x.latencyMs);
    maxTime = std::max(maxTime, x.startSeconds + x.latencyMs / 1000);
    if (x.result == 1 && x.latencyMs > 0 && (minAccepted == 0 || x.latencyMs < minAccepted))
      minAccepted = x.latencyMs;
  }
  if (maxLatency <= 0) maxLatency = 1;
  const std::vector<double> latencyTicks = Ticks(maxLatency, 5);
  const double latencyTop = std::max(maxLatency, latencyTicks.back());
  const std::vector<double> timeTicks = Ticks(maxTime, 8);
  const double timeTop = std::max(maxTime, timeTicks.back());
  std::ostringstream out;
  const int height = kTop + kPanel + kGap + kPanel + 60;
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" "
         "fill=\"white\"/>\n";
  out << "<text x=\"" << kLeft << "\" y=\"20\" font-size=\"14\">" << XmlText(s.method) << " logins, " << s.workers
      << " workers, " << XmlText(s.target) << ": latency over time</text>\n";
  // Panel 1: one dot per call (every k-th when there are many), errors in red.
  const size_t step = samples.size() / kMostPoints + 1;
  const size_t shown = (samples.size() + step - 1) / step;
  // The legend, and how many of the calls are drawn.
  int legendX = kLeft;
  for (const auto &entry : {std::make_pair(kLoginColour, "login, accepted"),
                            std::make_pair(kOtherColour, "pre-login or re-login, accepted"),
                            std::make_pair(kErrorColour, "not accepted")}) {
    out << "<circle cx=\"" << legendX + 5 << "\" cy=\"36\" r=\"4\" fill=\"" << entry.first << "\"/><text x=\""
        << legendX + 13 << "\" y=\"40\">" << entry.second << "</text>\n";
    legendX += 40 + static_cast<int>(std::strlen(entry.second)) * 6;
  }
  if (step > 1) {
    out << "<text x=\"" << kLeft + plotWidth << "\" y=\"40\" text-anchor=\"end\">" << shown << " of "
        << samples.size() << " points shown</text>\n";
  }
  out << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotWidth << "\" height=\"" << kPanel
      << "\" fill=\"none\" stroke=\"black\"/>\n";
  for (size_t i = 0; i < samples.size(); i += step) {
    const Sample &x = samples[i];
    const double px = kLeft + plotWidth * (x.startSeconds / timeTop);
    const double py = kTop + kPanel - kPanel * (x.latencyMs / latencyTop);
    out << "<circle cx=\"" << Fixed(px, 1) << "\" cy=\"" << Fixed(py, 1) << "\" r=\"1.5\" fill=\""
        << (x.result == 1 ? (x.phase == "login" ? kLoginColour : kOtherColour) : kErrorColour) << "\"/>\n";
  }
  for (double t : latencyTicks) {
    const double py = kTop + kPanel - kPanel * (t / latencyTop);
    out << "<line x1=\"" << kLeft - 4 << "\" x2=\"" << kLeft << "\" y1=\"" << Fixed(py, 1) << "\" y2=\""
        << Fixed(py, 1) << "\" stroke=\"black\"/><text x=\"" << kLeft - 6 << "\" y=\"" << Fixed(py + 4, 1)
        << "\" text-anchor=\"end\">" << Number(t) << " ms</text>\n";
  }
  for (double t : timeTicks) {
    const double px = kLeft + plotWidth * (t / timeTop);
    out << "<line x1=\"" << Fixed(px, 1) << "\" x2=\"" << Fixed(px, 1) << "\" y1=\"" << kTop + kPanel << "\" y2=\""
        << kTop + kPanel + 4 << "\" stroke=\"black\"/><text x=\"" << Fixed(px, 1) << "\" y=\""
        << kTop + kPanel + 17 << "\" text-anchor=\"middle\">" << Number(t) << " s</text>\n";
  }
  out << "<text x=\"" << kLeft + plotWidth / 2 << "\" y=\"" << kTop + kPanel + 32
      << "\" text-anchor=\"middle\">time since the run's start (s)</text>\n";

  HistogramPanel(out, samples, minAccepted, maxLatency);
  out << "</svg>\n";
  return out.str();
}

}  // namespace load
