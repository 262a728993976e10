// Answers that break the form the engine expects, long records, and host buffers at their smallest: no
// crash, no byte written outside the host's buffer (a guard region around it, and an exact heap block
// that ASan watches), and the result that the bytes within the buffer give.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "login_engine.h"
#include "login_fixture.h"

namespace nvx::test {
namespace {

#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "login.texts_gbk.inc"
#undef NVX_TEXT

// A host buffer of size bytes between two guard regions that must stay as they were.
class GuardedBuffer {
 public:
  // Setting size_ first matters, as region_ is built from it. Size 64 gives a region of 192 bytes;
  // size 0 gives 128, and data() then points at the first byte of the rear guard, so even a lone
  // terminator written there shows.
  explicit GuardedBuffer(int size)
      : size_(static_cast<size_t>(size)), region_(kGuard + size_ + kGuard, kFill) {}
  char *data() { return region_.data() + kGuard; }
  int size() const { return static_cast<int>(size_); }
  // One index walks both guards, the rear one starting right after the host's part. The fill is
  // not NUL, so a terminator written one place too far is found.
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (region_[i] != kFill || region_[kGuard + size_ + i] != kFill) return false;
    }
    return true;
  }
  // The text within the buffer (up to its first NUL or its end).
  std::string Text() const {
    // strnlen stops at size_, so a buffer without a NUL gives its own bytes and the read does not
    // run into the rear guard.
    const char *p = region_.data() + kGuard;
    return std::string(p, strnlen(p, size_));
  }

 private:
  static constexpr size_t kGuard = 64;
  static constexpr char kFill = '\x5A';
  size_t size_;
  std::vector<char> region_;
};

// Unlike the fixture's Login, this takes the buffer and its size from the test. The CID 1234 has
// to match the one in Line.
int CodeLogin(char *response, int responseSize, int policy = kCodePolicy) {
  return NVX_Login(1234, 11, 12, 13, 14, Join(HostRequest()).c_str(), "123456", policy, response, responseSize,
                   15, 16);
}

std::string Line(const char *prefix, const std::string &record) {
  return std::string(prefix) + "(CID=1234):" + record;
}

using LoginAnswerTest = LoginFixture;

// --- answers of odd shapes in a 64-byte host buffer ---

struct AnswerCase {
  const char *name;
  std::string answer;
  int result;
  friend void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }
};

class OddAnswerTest : public LoginFixture, public ::testing::WithParamInterface<AnswerCase> {};

// The double and the engine are told the same 64 bytes, so 63 characters and a NUL arrive and the
// result rests on field 3 of those. With 70 'x' in front, the cut text holds no delimiter at all,
// the "Y" is lost and the login is refused.
TEST_P(OddAnswerTest, ReadsOnlyWithinTheHostBuffer) {
  const AnswerCase &c = GetParam();
  GuardedBuffer host(64);
  TransportDouble_SetResponseCapacity(host.size());  // the transport keeps to the host's buffer
  TransportDouble_Push(0, c.answer.c_str());
  EXPECT_EQ(CodeLogin(host.data(), host.size()), c.result);
  EXPECT_TRUE(host.GuardsIntact());
  EXPECT_EQ(host.Text(), c.answer.substr(0, 63)) << "the answer stays as the transport wrote it";
  // A refusal closes the connection once; an accepted login leaves it open.
  EXPECT_EQ(Closes(), c.result == NVX_RESULT_REFUSED ? 1 : 0);
  ASSERT_EQ(CapturedLog().size(), 2u);
  EXPECT_EQ(CapturedLog()[1].rfind(Line(kAnswer2, ""), 0), 0u);
}

// The record has 2000 characters, but it starts "f|f|f|Y|", so the status survives the cut at 63.
std::string ThousandFields() { return Join(With(Fields(1000, "f"), {{3, "Y"}})); }

// Fields count from 0, so a lone "Y" is field 0 and is refused, while "0|1|2|Y" passes although no
// delimiter closes field 3. Eight characters and 55 'p' make 63, which fill the buffer together
// with the NUL.
INSTANTIATE_TEST_SUITE_P(
    Answers, OddAnswerTest,
    ::testing::Values(AnswerCase{"noStatusField", "a|b|c|", NVX_RESULT_REFUSED},
                      AnswerCase{"empty", "", NVX_RESULT_REFUSED},
                      AnswerCase{"noDelimiterAtAll", "YYYYYYYY", NVX_RESULT_REFUSED},
                      AnswerCase{"onlyY", "Y", NVX_RESULT_REFUSED},
                      AnswerCase{"statusAsUnterminatedLastField", "0|1|2|Y", NVX_RESULT_OK},
                      AnswerCase{"fillsTheBufferToItsLastByte", "0|1|2|Y|" + std::string(55, 'p'), NVX_RESULT_OK},
                      AnswerCase{"longerThanTheBuffer", "0|1|2|Y|" + std::string(200, 'p'), NVX_RESULT_OK},
                      AnswerCase{"statusBeyondTheBuffer", std::string(70, 'x') + "|1|2|Y|", NVX_RESULT_REFUSED},
                      AnswerCase{"thousandFields", ThousandFields(), NVX_RESULT_OK}),
    [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

// Field 39 ends at the terminator and not at a delimiter, yet it counts as the token. The context
// has 16 bytes for it, so 15 of its 23 characters are kept.
TEST_F(LoginAnswerTest, TokenAsTheLastByteOfAFullBufferIsKeptAndCut) {
  // 39 delimiters with "Y" in field 3, then an unterminated field 39 of 23 characters: 63 bytes.
  const std::string answer = Join(With(Fields(39), {{3, "Y"}})) + "ABCDEFGHIJKLMNOPQRSTUVW";
  ASSERT_EQ(answer.size(), 63u);
  GuardedBuffer host(64);
  TransportDouble_SetResponseCapacity(host.size());
  TransportDouble_Push(0, answer.c_str());
  ASSERT_EQ(CodeLogin(host.data(), host.size()), NVX_RESULT_OK);
  EXPECT_TRUE(host.GuardsIntact());
  EXPECT_STREQ(TheEngine().context.reloginToken, "ABCDEFGHIJKLMNO") << "15 characters";
  EXPECT_EQ(CapturedLog()[1], Line(kAnswer2, Join(With(Fields(39), {{3, "Y"}})) + "******"))
      << "masked in place, still without a delimiter after it";

  TransportDouble_Push(0, "0|1|2|Y|");
  ASSERT_EQ(NVX_ReLogin(31, Join(HostRequest()).c_str(), host.data(), host.size(), 35, 36), NVX_RESULT_OK);
  // NVX_ReLogin takes neither code nor policy, so these values come from what the login left in
  // the context. The shortened token replaces "host22" in field 22, and field 14 is "9" where a
  // code login writes "2".
  const Fields sent = With(HostRequest(), {{11, "3"}, {14, "9"}, {15, "1"}, {18, "123456"}, {19, "1"},
                                           {21, "alpha"}, {22, "ABCDEFGHIJKLMNO"}});
  EXPECT_EQ(std::string(Call(1).request), Join(sent));
}

TEST_F(LoginAnswerTest, ThousandFieldAnswerGivesItsTokenAndALogLineOf511) {
  const Fields fields = With(Fields(1000, "f"), {{3, "Y"}, {39, "ABCDEFGHIJKLMNOPQRST"}});
  GuardedBuffer host(4096);
  TransportDouble_SetResponseCapacity(host.size());
  TransportDouble_Push(0, Join(fields).c_str());
  ASSERT_EQ(CodeLogin(host.data(), host.size()), NVX_RESULT_OK);
  EXPECT_TRUE(host.GuardsIntact());
  // Masking is for the log alone: the host still gets the full 20-character token.
  EXPECT_EQ(host.Text(), Join(fields));
  EXPECT_STREQ(TheEngine().context.reloginToken, "ABCDEFGHIJKLMNO");
  ASSERT_EQ(CapturedLog().size(), 2u);
  EXPECT_EQ(CapturedLog()[1], Line(kAnswer2, Join(With(fields, {{39, "******"}}))).substr(0, 511));
}

TEST_F(LoginAnswerTest, RequestOf1500CharactersLogsALineOf511) {
  const std::string host = Join(HostRequest()) + std::string(1500 - Join(HostRequest()).size(), 'x');
  TransportDouble_Push(0, "0|1|2|Y|");
  ASSERT_EQ(Login(kCodePolicy, host), NVX_RESULT_OK);
  const Fields masked = With(HostRequest(), {{7, "******"}, {11, "3"}, {14, "2"}, {15, "1"}, {18, "******"},
                                             {19, "1"}, {21, "alpha"}});
  ASSERT_FALSE(CapturedLog().empty());
  // The password in field 7 and the code in field 18 are both masked. The 1000 'x' need only reach
  // past character 511, where the line ends.
  EXPECT_EQ(CapturedLog()[0], Line(kRequest2, Join(masked) + std::string(1000, 'x')).substr(0, 511));
}

// --- host buffers of 1 and 0 bytes ---

enum class Scenario { kAnswered, kTransportError, kUnknownPolicy, kPreLoginAnswered };

struct TinyCase {
  const char *name;
  int size;
  Scenario scenario;
  int result;
  friend void PrintTo(const TinyCase &c, std::ostream *os) { *os << c.name; }
};

class TinyHostBufferTest : public LoginFixture, public ::testing::WithParamInterface<TinyCase> {
 protected:
  // Each test calls this twice, once per kind of buffer, so it starts by clearing the double and
  // the log of the earlier run.
  int Run(char *buffer) {
    const TinyCase &c = GetParam();
    TransportDouble_Reset();
    CapturedLog().clear();
    TransportDouble_SetResponseCapacity(c.size);
    switch (c.scenario) {
      case Scenario::kAnswered:
        TransportDouble_Push(0, "0|1|2|Y|");
        return CodeLogin(buffer, c.size);
      case Scenario::kTransportError:
        TransportDouble_Push(5, "");
        return CodeLogin(buffer, c.size);
      case Scenario::kUnknownPolicy:
        return CodeLogin(buffer, c.size, kUnknownPolicy);
      case Scenario::kPreLoginAnswered:
        TransportDouble_Push(0, "0|1|2|Y|");
        return NVX_PreLogin(21, 22, 23, 24, Join(HostRequest()).c_str(), "", kSmsPolicy, buffer, c.size, 25, 26);
    }
    return 99;
  }
};

// One byte has room for the NUL alone, so "0|1|2|Y|" arrives as an empty answer and is refused for
// want of field 3. A transport error keeps its own result at either size.
TEST_P(TinyHostBufferTest, NothingIsWrittenBeyondTheBuffer) {
  const TinyCase &c = GetParam();
  GuardedBuffer host(c.size);
  EXPECT_EQ(Run(host.data()), c.result);
  EXPECT_TRUE(host.GuardsIntact());
  // An unknown policy logs one line and no request before it, so there is no second entry to
  // compare.
  if (c.scenario != Scenario::kUnknownPolicy) {
    // Nothing of the bytes beside the buffer reaches the log either: the answer line is empty.
    const char *prefix = c.scenario == Scenario::kPreLoginAnswered ? kAnswer1
                         : c.scenario == Scenario::kTransportError ? kCommError2
                                                                   : kAnswer2;
    const std::string cid = c.scenario == Scenario::kPreLoginAnswered ? "0" : "1234";
    ASSERT_EQ(CapturedLog().size(), 2u);
    EXPECT_EQ(CapturedLog()[1], std::string(prefix) + "(CID=" + cid + "):");
  }
  // At size 0 this byte belongs to the rear guard and must keep its fill.
  if (c.size == 1) {
    EXPECT_EQ(host.data()[0], '\0');
  }

  // The same into a heap block of exactly that size, which ASan watches.
  std::unique_ptr<char[]> exact(new char[static_cast<size_t>(c.size)]);
  // new char[] leaves the byte unset, and it could be 0 by chance; with 'Z' in it, a NUL found
  // afterwards was written by the run.
  if (c.size > 0) exact[0] = 'Z';
  EXPECT_EQ(Run(exact.get()), c.result);
  if (c.size == 1) {
    EXPECT_EQ(exact[0], '\0');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, TinyHostBufferTest,
    ::testing::Values(TinyCase{"answeredInto1", 1, Scenario::kAnswered, NVX_RESULT_REFUSED},
                      TinyCase{"answeredInto0", 0, Scenario::kAnswered, NVX_RESULT_REFUSED},
                      TinyCase{"transportErrorInto1", 1, Scenario::kTransportError, NVX_RESULT_COMM},
                      TinyCase{"transportErrorInto0", 0, Scenario::kTransportError, NVX_RESULT_COMM},
                      TinyCase{"reportInto1", 1, Scenario::kUnknownPolicy, NVX_RESULT_FAILED},
                      TinyCase{"reportInto0", 0, Scenario::kUnknownPolicy, NVX_RESULT_FAILED},
                      TinyCase{"preLoginInto1", 1, Scenario::kPreLoginAnswered, NVX_RESULT_REFUSED},
                      TinyCase{"preLoginInto0", 0, Scenario::kPreLoginAnswered, NVX_RESULT_REFUSED}),
    [](const ::testing::TestParamInfo<TinyCase> &info) { return std::string(info.param.name); });

// The report is cut to nothing by the one-byte buffer, and the log takes the text from the buffer
// after that cut, so its tag stands alone.
TEST_F(LoginAnswerTest, ReportIntoOneByteLogsWhatTheBufferHolds) {
  GuardedBuffer host(1);
  ASSERT_EQ(CodeLogin(host.data(), 1, kUnknownPolicy), NVX_RESULT_FAILED);
  EXPECT_EQ(CapturedLog(), (std::vector<std::string>{"[NVX]"}));
}

// The size is a usable 64, so only the pointer is out of order in the buffer arguments. Sends adds
// up the four send operations, so 0 rules out each of them.
TEST_F(LoginAnswerTest, NullHostBufferFailsWithoutSending) {
  EXPECT_EQ(CodeLogin(nullptr, 64), NVX_RESULT_FAILED);
  EXPECT_EQ(NVX_PreLogin(21, 22, 23, 24, "a|", "", kSmsPolicy, nullptr, 64, 25, 26), NVX_RESULT_FAILED);
  EXPECT_EQ(NVX_ReLogin(31, "a|", nullptr, 64, 35, 36), NVX_RESULT_FAILED);
  EXPECT_EQ(Sends(), 0);
}

}  // namespace
}  // namespace nvx::test
