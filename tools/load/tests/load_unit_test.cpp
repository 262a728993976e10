// nvx-load's parts on their own: the worker-parent protocol (the job and every line kind read back as
// written), the target address check, and what the report prints of outside text.
#include <gtest/gtest.h>

#include "load_address.h"
#include "load_report.h"
#include "worker_protocol.h"

namespace load {
namespace {

TEST(WorkerProtocol, JobReadsBackAsWritten) {
  Job job;
  job.libraries = "/opt/nvx/host";
  job.address = "127.0.0.1";
  job.port = 7001;
  job.method = "cert";
  job.account = "cert1";
  job.password = "a=b|c";
  job.count = 25;
  job.startNs = 1234567890123LL;
  job.deadlineNs = -1;
  job.parent = 4242;
  job.folder = "/tmp/nvx-load-x/w0";
  job.removeFolder = 1;
  Job back;
  ASSERT_TRUE(ParseJob(FormatJob(job), &back));
  EXPECT_EQ(FormatJob(back), FormatJob(job));
  EXPECT_EQ(back.password, "a=b|c");
  EXPECT_EQ(back.deadlineNs, -1);
  EXPECT_EQ(back.removeFolder, 1);
}

TEST(WorkerProtocol, JobRefusesUnknownKeysAndBadNumbers) {
  Job job;
  EXPECT_FALSE(ParseJob("colour=blue\n", &job));
  EXPECT_FALSE(ParseJob("port=70x1\n", &job));
  EXPECT_FALSE(ParseJob("no equals sign\n", &job));
}

TEST(WorkerProtocol, EveryLineKindReadsBack) {
  WorkerLine sample;
  sample.kind = WorkerLine::Kind::kSample;
  sample.phase = "relogin";
  sample.result = -2;
  sample.startUs = 1500;
  sample.latencyUs = 250;
  sample.text = "wrong code\nsecond line";
  WorkerLine cpu;
  cpu.kind = WorkerLine::Kind::kCpu;
  cpu.userUs = 1;
  cpu.systemUs = 2;
  cpu.logins = 3;
  cpu.rssEarlyKb = 4;
  cpu.rssEndKb = 5;
  WorkerLine setup;
  setup.kind = WorkerLine::Kind::kSetupError;
  setup.text = "no libraries";
  for (const WorkerLine &line : {sample, cpu, setup, WorkerLine{}}) {
    const std::string text = FormatLine(line);
    ASSERT_EQ(text.back(), '\n');
    ASSERT_EQ(text.find('\n'), text.size() - 1) << text;  // one line, whatever the reason held
    WorkerLine back;
    ASSERT_TRUE(ParseLine(text.substr(0, text.size() - 1), &back)) << text;
    EXPECT_EQ(FormatLine(back), text);
  }
  const std::string longReason =
      FormatLine(WorkerLine{WorkerLine::Kind::kSample, "login", 0, 0, 0, std::string(500, 'r')});
  EXPECT_EQ(longReason, "S login 0 0 0 " + std::string(kReasonBytes, 'r') + "\n");
  WorkerLine ignored;
  EXPECT_FALSE(ParseLine("Q what", &ignored));
  EXPECT_FALSE(ParseLine("S login", &ignored));
}

// given | allowRemote | accepted | the numeric address
struct TargetCase {
  const char *given;
  bool allowRemote;
  bool accepted;
  const char *numeric;
};

TEST(Target, NumericLoopbackOnlyUnlessAllowed) {
  const TargetCase cases[] = {
      {"127.0.0.1", false, true, "127.0.0.1"},
      {"127.1.2.3", false, true, "127.1.2.3"},
      {"127.0.0.08", false, false, ""},  // not a number to inet_pton: never looked up by name
      {"127.+0.0.1", false, false, ""},
      {"127.1", false, false, ""},
      {"0x7f.0.0.1", false, false, ""},
      {"127.0.0.1 ", false, false, ""},
      {"", false, false, ""},
      {"example.org", true, false, ""},  // names other than localhost are not resolved
      {"192.0.2.1", false, false, ""},
      {"192.0.2.1", true, true, "192.0.2.1"},
      {"128.0.0.1", false, false, ""},
  };
  for (const TargetCase &c : cases) {
    std::string numeric, why;
    EXPECT_EQ(ResolveTarget(c.given, c.allowRemote, &numeric, &why), c.accepted) << c.given;
    if (c.accepted) {
      EXPECT_EQ(numeric, c.numeric) << c.given;
    } else {
      EXPECT_FALSE(why.empty()) << c.given;
    }
  }
}

TEST(Target, LocalhostIsResolvedAndChecked) {
  std::string numeric, why;
  ASSERT_TRUE(ResolveTarget("localhost", false, &numeric, &why)) << why;
  EXPECT_TRUE(IsLoopbackNumber(numeric)) << numeric;
}

TEST(Report, ReasonsFromOutsideAreEscaped) {
  Sample refused;
  refused.method = "code";
  refused.phase = "login";
  refused.result = 0;
  refused.latencyMs = 1;
  refused.reason = "\x1b]0;pwned\x07\x1b[2Jwrong code";
  const std::string table = Table(Summarise({refused}, "127.0.0.1:1", "code", 1, 1));
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_EQ(table.find('\x07'), std::string::npos) << table;
  EXPECT_NE(table.find("\\x1B]0;pwned\\x07\\x1B[2Jwrong code"), std::string::npos) << table;
  const std::string json = Json(Summarise({refused}, "127.0.0.1:1", "code", 1, 1));
  EXPECT_EQ(json.find('\x1b'), std::string::npos) << json;
}

TEST(Report, SvgHasLegendTicksAndSampling) {
  std::vector<Sample> samples;
  for (int i = 0; i < 9000; ++i) {
    Sample s;
    s.method = "code";
    s.phase = i % 3 == 0 ? "relogin" : "login";
    s.result = i % 100 == 0 ? 0 : 1;
    s.startSeconds = i / 1000.0;
    s.latencyMs = 0.05 + (i % 97) * 0.3;
    samples.push_back(s);
  }
  const std::string svg = Svg(Summarise(samples, "127.0.0.1:1", "code", 2, 9), samples);
  EXPECT_NE(svg.find("login, accepted"), std::string::npos);
  EXPECT_NE(svg.find("not accepted"), std::string::npos);
  EXPECT_NE(svg.find("3000 of 9000 points shown"), std::string::npos);
  EXPECT_NE(svg.find(" ms</text>"), std::string::npos);
  EXPECT_NE(svg.find(" s</text>"), std::string::npos);
  EXPECT_NE(svg.find("log scale"), std::string::npos);
  EXPECT_NE(svg.find(">10 ms</text>"), std::string::npos);  // a decade tick of the histogram
  const std::string few = Svg(Summarise({samples[1]}, "127.0.0.1:1", "code", 1, 1), {samples[1]});
  EXPECT_EQ(few.find("points shown"), std::string::npos);
}

}  // namespace
}  // namespace load
