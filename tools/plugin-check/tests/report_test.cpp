// The parent's reading of a child's result channel: a result is taken only for a check of the group,
// once, and nothing after the end record; anything else is a problem naming what was seen.
#include <gtest/gtest.h>

#include "report.h"

namespace plugincheck {
namespace {

const std::vector<std::string> kExpected = {"InitializeSession.refusal", "InitializeSession.open",
                                            "session.setup"};
const std::vector<std::string> kEntryPoints = {"SignData", "VerifySignData"};

struct ChannelCase {
  const char *name;
  const char *channel;
  size_t checks;  // results taken
  bool ended;
  const char *problem;  // a piece of the first problem ("" : none)
  const char *unfinished;
};

TEST(ChildResults, OnlyTheGroupsOwnChecksOnceEachUntilTheEnd) {
  const ChannelCase cases[] = {
      {"a whole group", "B InitializeSession.refusal\nR PASS InitializeSession.refusal ok\t\nE\n", 1, true, "",
       ""},
      {"no end record", "B InitializeSession.refusal\nR PASS InitializeSession.refusal ok\t\n", 1, false, "", ""},
      {"begun, no result", "B InitializeSession.open\n", 0, false, "", "InitializeSession.open"},
      {"another group's check", "B SignData.bounds\nR PASS SignData.bounds forged\t\nE\n", 0, true,
       "not one of its own: 'B SignData.bounds'", ""},
      {"a second result",
       "B InitializeSession.open\nR PASS InitializeSession.open a\t\nR PASS InitializeSession.open b\t\nE\n", 1,
       true, "a second result for InitializeSession.open", ""},
      {"a PASS never begun", "R PASS InitializeSession.open forged\t\nE\n", 0, true, "never begun", ""},
      {"a SKIP need not be begun", "R SKIP session.setup no session\t\nE\n", 1, true, "", ""},
      {"after the end", "E\nR PASS InitializeSession.open late\t\n", 0, true, "a record after the end", ""},
      {"a line of no kind", "debug output\nE\n", 0, true, "none of the checker's: 'debug output'", ""},
      {"a bad status", "B InitializeSession.open\nR GOOD InitializeSession.open x\t\nE\n", 0, true,
       "none of the checker's", "InitializeSession.open"},
      {"a missing entry point, once", "M SignData\nM SignData\nE\n", 0, true, "again: 'M SignData'", ""},
      {"a missing name that is none", "M Forge\nE\n", 0, true, "that is none", ""},
  };
  for (const ChannelCase &c : cases) {
    const ChildReport r = ParseChildResults(c.channel, kExpected, kEntryPoints);
    EXPECT_EQ(r.checks.size(), c.checks) << c.name;
    EXPECT_EQ(r.ended, c.ended) << c.name;
    EXPECT_EQ(r.unfinished, c.unfinished) << c.name;
    if (*c.problem == '\0') {
      EXPECT_TRUE(r.problems.empty()) << c.name << ": " << (r.problems.empty() ? "" : r.problems.front());
    } else {
      ASSERT_FALSE(r.problems.empty()) << c.name;
      EXPECT_NE(r.problems.front().find(c.problem), std::string::npos) << c.name << ": " << r.problems.front();
    }
  }
}

TEST(ChildResults, ResultFieldsReadBack) {
  const ChildReport r = ParseChildResults(
      "B InitializeSession.open\nR FAIL InitializeSession.open seen text\tthe contract\nE\n", kExpected);
  ASSERT_EQ(r.checks.size(), 1u);
  EXPECT_EQ(r.checks[0].status, Status::kFail);
  EXPECT_EQ(r.checks[0].seen, "seen text");
  EXPECT_EQ(r.checks[0].contract, "the contract");
}

TEST(ReportText, OutsideTextIsEscaped) {
  Report report;
  report.SetHeader(
      ReportHeader{"nvx-plugin-check 1.1.2012.0718", "1.1.2012.0718", "linux-x86_64", "/p/NVX_a.so", 10, "ab"});
  report.Add(Status::kPass, "InitializeSession.refusal", "false with \"\x1b]0;pwned\x07\x1b[2J\"");
  char *text = nullptr;
  size_t size = 0;
  std::FILE *out = open_memstream(&text, &size);
  report.PrintText(out);
  std::fclose(out);
  const std::string printed(text, size);
  free(text);
  EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
  EXPECT_NE(printed.find("\\x1B]0;pwned\\x07\\x1B[2J"), std::string::npos) << printed;
  EXPECT_EQ(
      printed.rfind("nvx-plugin-check 1.1.2012.0718, engine 1.1.2012.0718, linux-x86_64; plug-in /p/NVX_a.so, 10 "
                    "bytes, SHA-256 ab\n",
                    0),
      0u)
      << printed;
}

}  // namespace
}  // namespace plugincheck
