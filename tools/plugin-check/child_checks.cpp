/*
 * Turns the end of one child run into report lines. RunChild gives the raw ending,
 * ParseChildResults reads the result channel into checks, and lines about the child itself are
 * appended after those. One flag gathers what was wrong with the run and decides at the end
 * whether it counts as completed. No state is kept between calls.
 */
#include "child_checks.h"

namespace plugincheck {

namespace {

// Bytes of the plug-in's output shown in its line.
constexpr size_t kOutputShown = 160;

// Rounds up, so a limit of 1500 ms reads "2 s" and one below a second never reads "0 s".
std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

}  // namespace

// The size is that of the whole text, even when it is cut: 200 bytes give "200 byte(s):", the
// first 160 and then "..." after the closing quote.
std::string DescribeOutput(const std::string &output) {
  std::string shown = output.substr(0, kOutputShown);
  return std::to_string(output.size()) + " byte(s): \"" + shown + (output.size() > kOutputShown ? "\"..." : "\"");
}

ChildOutcome RunChildChecks(const ChildChecks &run) {
  ChildOutcome outcome;
  const ChildResult r = RunChild(run.program, run.args, run.input, run.timeoutMs);
  if (r.end == ChildResult::End::kNotStarted) {
    outcome.checks.push_back(
        Check{run.fallbackId, Status::kFail, "the child process did not start: " + r.why, ""});
    // Returns with completed still false and no results parsed, since no child ran.
    outcome.brokenId = run.fallbackId;
    return outcome;
  }
  ChildReport report = ParseChildResults(r.results, run.expected, run.entryPoints);
  outcome.checks = report.checks;
  outcome.missing = report.missing;
  // A failure between checks has no unfinished id to blame, so it goes to the fallback.
  const std::string during = report.unfinished.empty() ? run.fallbackId : report.unfinished;
  bool wrong = false;
  if (r.end == ChildResult::End::kFlooded) {
    // A flood leaves brokenId empty: the line carries the group's id, not that of a check.
    wrong = true;
    if (r.floodedResults) {
      outcome.checks.push_back(Check{"results." + run.group, Status::kFail,
                                     "more than " + std::to_string(kChildOutputCap) +
                                         " bytes on the result channel during " + during +
                                         " (the child was stopped)",
                                     "the checker's own records only"});
    } else {
      outcome.checks.push_back(Check{
          "output." + run.group, Status::kFail,
          "printed more than " + std::to_string(kChildOutputCap) + " bytes on standard output or error during " +
              during + " (the child was stopped); it began \"" + r.output.substr(0, kOutputShown) + "\"...",
          "a plug-in does not flood the host's standard output or error"});
    }
  } else if (r.end != ChildResult::End::kExited || !report.unfinished.empty() || !report.ended) {
    // Exit status 0 also lands here if a check was left unfinished or the end record is absent.
    // With both in order, the exit status is not judged.
    wrong = true;
    const std::string seen = r.end == ChildResult::End::kCrashed ? "crashed: " + DescribeCrash(r.code)
                             : r.end == ChildResult::End::kTimedOut
                                 ? "did not return within " + Seconds(run.timeoutMs)
                                 : "ended the process (exit " + std::to_string(r.code) + ")";
    outcome.checks.push_back(Check{during, Status::kFail, seen + " during " + during, run.crashContract});
    outcome.brokenId = during;
  }
  // What the plug-in printed (unless that was the flood above), shown bounded.
  const bool outputFlooded = r.end == ChildResult::End::kFlooded && !r.floodedResults;
  // A flood of the result channel does not suppress this warning, and the warning alone leaves the
  // run completed.
  if (!r.output.empty() && !outputFlooded) {
    outcome.checks.push_back(Check{"output." + run.group, Status::kWarn,
                                   "the plug-in printed " + DescribeOutput(r.output),
                                   "a plug-in writes nothing on the host's standard output or error"});
  }
  if (r.leftBehind) {
    wrong = true;
    outcome.checks.push_back(
        Check{"processes." + run.group, Status::kFail,
              "left processes behind: its process group still ran after the child ended (they were "
              "killed)",
              "a plug-in ends what it starts: no process of its outlives the host's calls"});
  }
  if (!report.problems.empty()) {
    wrong = true;
    std::string seen = report.problems.front();
    // Three problems show the first one "(and 2 more)".
    if (report.problems.size() > 1) seen += " (and " + std::to_string(report.problems.size() - 1) + " more)";
    outcome.checks.push_back(
        Check{"results." + run.group, Status::kFail, seen,
              "the child's result channel carries the checker's own records: one result for each "
              "of its checks, then its end"});
  }
  // Judges the run, not the plug-in's results: a child that reported failed checks can still be
  // completed.
  outcome.completed = !wrong;
  return outcome;
}

}  // namespace plugincheck
