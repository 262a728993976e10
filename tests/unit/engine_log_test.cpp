// The exchange log with its masks and cuts, failure reports into the host's buffer, and the daily file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "login_engine.h"
#include "login_fixture.h"
#include "platform.h"
#include "text.h"

namespace nvx::test {
namespace {

// Each entry of the included list becomes a constexpr char array named by its first argument,
// which is where names such as kSignFailed and kRequest2 can come from; the macro has to be
// defined before the include and is dropped right after it.
#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "engine.texts_gbk.inc"
#undef NVX_TEXT

using Log = std::vector<std::string>;

class LogTest : public EngineFixture {
 protected:
  // The base SetUp has to run first: it reloads the engine, which sets logSink to null and
  // replaces the context, so a sink or cid set earlier would be lost. Init is not called; the sink
  // is set directly, and 1234 is the number the expected "(CID=1234):" prefixes rely on.
  void SetUp() override {
    EngineFixture::SetUp();
    logSink = CaptureLog;
    TheEngine().context.cid = 1234;
  }
  LoginContext &context() { return TheEngine().context; }
};

// --- LogExchange ---

struct MaskCase {
  // Also the suffix of the generated test's name, so it must be unique within the suite and hold
  // only letters, digits and underscores.
  const char *name;
  std::string record;
  unsigned masks;
  std::string logged;
  friend void PrintTo(const MaskCase &c, std::ostream *os) { *os << c.name; }
};

class LogExchangeMaskTest : public LogTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(LogExchangeMaskTest, LogsTheMaskedCopyAndLeavesTheRecord) {
  const MaskCase &c = GetParam();
  // LogExchange gets a separate writable copy, so masking done in place would show up when the
  // copy is compared with c.record afterwards.
  std::vector<char> record(c.record.begin(), c.record.end());
  record.push_back('\0');
  TheEngine().LogExchange(kRequest2, record.data(), c.masks);
  EXPECT_EQ(CapturedLog(), (Log{std::string(kRequest2) + "(CID=1234):" + c.logged}));
  EXPECT_EQ(std::string(record.data()), c.record) << "the record itself is not changed";
}

const Fields kAnswerFields = Numbered(41);
const Fields kRequestFields = Numbered(25);

// Fields count from 0, and the password is field 7. Writing it into "a|b|c" keeps the two
// terminated fields, drops the unterminated "c", and adds empty fields 2 to 6 before the mask,
// giving "a|b||||||******|". The record of 1100 x's ends the same way: after the cut it is one
// unterminated field, so none of it survives and seven empty fields precede the mask.
INSTANTIATE_TEST_SUITE_P(
    Masks, LogExchangeMaskTest,
    ::testing::Values(
        // The password mask goes through field writing, exactly as the examples of the log have it.
        MaskCase{"passwordInALongRecord", "a|b|c|d|e|f|g|h|i|", kMaskPassword, "a|b|c|d|e|f|g|******|i|"},
        MaskCase{"passwordExtendsAShortRecord", "a|b|c", kMaskPassword, "a|b||||||******|"},
        MaskCase{"passwordIntoAnEmptyRecord", "", kMaskPassword, "|||||||******|"},
        MaskCase{"passwordAsUnterminatedLastField", "0|1|2|3|4|5|6|pw", kMaskPassword,
                 "0|1|2|3|4|5|6|******|"},
        MaskCase{"noMask", "a|b|c", kMaskNone, "a|b|c"},
        // The other masks replace a field only where it is present and not empty.
        MaskCase{"codeWherePresent", Join(kRequestFields), kMaskLoginCode,
                 Join(With(kRequestFields, {{18, "******"}}))},
        MaskCase{"codeNotAddedToAShortRecord", "a|b|c", kMaskPassword | kMaskLoginCode, "a|b||||||******|"},
        MaskCase{"codeAbsentAfterTheFinalDelimiter", Join(Numbered(18)), kMaskLoginCode, Join(Numbered(18))},
        MaskCase{"emptyCodeStaysEmpty", Join(With(kRequestFields, {{18, ""}})), kMaskLoginCode,
                 Join(With(kRequestFields, {{18, ""}}))},
        MaskCase{"codeAsUnterminatedLastField", Join(Numbered(18)) + "C18", kMaskLoginCode,
                 Join(Numbered(18)) + "******"},
        MaskCase{"tokenWherePresent", Join(kRequestFields), kMaskRequestToken,
                 Join(With(kRequestFields, {{22, "******"}}))},
        MaskCase{"everyRequestMask", Join(kRequestFields), kMaskPassword | kMaskLoginCode | kMaskRequestToken,
                 Join(With(kRequestFields, {{7, "******"}, {18, "******"}, {22, "******"}}))},
        MaskCase{"answerToken", Join(kAnswerFields), kMaskAnswerToken,
                 Join(With(kAnswerFields, {{39, "******"}}))},
        MaskCase{"answerWithoutToken", "0|1|2|Y|", kMaskAnswerToken, "0|1|2|Y|"},
        MaskCase{"maskLongerThanTheTokenKeepsWhatFollows", Join(With(kAnswerFields, {{39, "t"}})) + "tail",
                 kMaskAnswerToken, Join(With(kAnswerFields, {{39, "******"}})) + "tail"},
        // The copy is cut at 1023 characters before masking: here that cut removes every delimiter.
        MaskCase{"recordCutAt1023BeforeMasking", std::string(1100, 'x') + "|b|c|d|e|f|g|h|i|", kMaskPassword,
                 "|||||||******|"}),
    [](const ::testing::TestParamInfo<MaskCase> &info) { return std::string(info.param.name); });

// The bound covers the whole line, prefix included, so the expected text is cut after the prefix
// and record have been joined; the longer the prefix, the less of the record is logged.
TEST_F(LogTest, ExchangeLineStopsAt511Characters) {
  const std::string record(2000, 'y');
  TheEngine().LogExchange(kRequest2, record.c_str(), kMaskNone);
  ASSERT_EQ(CapturedLog().size(), 1u);
  EXPECT_EQ(CapturedLog()[0], (std::string(kRequest2) + "(CID=1234):" + record).substr(0, 511));
}

// --- Escaping: no byte of a record can break the logged line or start another.

struct EscapeCase {
  const char *name;
  std::string record;
  std::string logged;
  friend void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }
};

class LogExchangeEscapeTest : public LogTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(LogExchangeEscapeTest, LogsControlBytesEscapedAndLeavesTheRecord) {
  const EscapeCase &c = GetParam();
  TheEngine().LogExchange(kRequest2, c.record.c_str(), kMaskNone);
  EXPECT_EQ(CapturedLog(), (Log{std::string(kRequest2) + "(CID=1234):" + c.logged}));
}

// Carriage return, line feed and tab become two characters; the other control bytes sampled here
// become four, with upper-case hex digits, so 0x1B is logged as \x1B. Since a backslash is not
// doubled, a logged "\n" may be either an escaped line feed or those two characters in the record.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LogExchangeEscapeTest,
    ::testing::Values(
        EscapeCase{"lineBreaks", "0|1|2|Y|\r\n[NVX]ExitInstance...|", "0|1|2|Y|\\r\\n[NVX]ExitInstance...|"},
        EscapeCase{"tab", "a\tb|", "a\\tb|"},
        EscapeCase{"otherControlBytes", std::string("\x01|\x1b[2J|\x1f|\x7f|", 12), "\\x01|\\x1B[2J|\\x1F|\\x7F|"},
        // Nothing else is escaped: a backslash stands as it is, and so do GBK characters (a trail byte
        // may be 0x5C) and every byte from 0x80 up.
        EscapeCase{"backslashAndGbkUnchanged", "C:\\App|\x81\x5c|\x95\x5c|\xff\x80|", "C:\\App|\x81\x5c|\x95\x5c|\xff\x80|"},
        EscapeCase{"printableUnchanged", " !~|", " !~|"}),
    [](const ::testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

TEST_F(LogTest, MaskedRequestsAreEscapedToo) {
  // The line feed in field 0 is escaped, while the one in field 7 leaves no trace, because the
  // mask replaces the entire field.
  TheEngine().LogExchange(kRequest2, "a\n|b|c|d|e|f|g|pw\n|", kMaskPassword);
  EXPECT_EQ(CapturedLog(), (Log{std::string(kRequest2) + "(CID=1234):a\\n|b|c|d|e|f|g|******|"}));
}

// At the 511-character bound an escape is logged whole or not at all.
TEST_F(LogTest, AnEscapeThatDoesNotFitTheLineIsLeftOutWhole) {
  const std::string head = std::string(kRequest2) + "(CID=1234):";
  // What the prefix leaves of the 511 characters. With 1, 2 or 3 places left the four-character
  // escape is omitted, and the line ends there: the "zz" behind it is not moved up into the free
  // places, though one or two z's would fit.
  const int room = 511 - static_cast<int>(head.size());
  for (int shortBy : {1, 2, 3}) {
    SCOPED_TRACE(shortBy);
    CapturedLog().clear();
    const std::string lead(static_cast<size_t>(room - shortBy), 'y');
    TheEngine().LogExchange(kRequest2, (lead + "\x02zz").c_str(), kMaskNone);
    EXPECT_EQ(CapturedLog(), (Log{head + lead})) << "no room for the four characters of the escape";
  }
  CapturedLog().clear();
  // With exactly four places left the escape fills the line to 511 characters, and "zz" falls
  // outside it.
  const std::string lead(static_cast<size_t>(room - 4), 'y');
  TheEngine().LogExchange(kRequest2, (lead + "\x02zz").c_str(), kMaskNone);
  EXPECT_EQ(CapturedLog(), (Log{head + lead + "\\x02"}));
  CapturedLog().clear();
  // A line feed needs two places for its escape, so with a single place left it is omitted as
  // well.
  TheEngine().LogExchange(kRequest2, (std::string(static_cast<size_t>(room - 1), 'y') + "\n").c_str(), kMaskNone);
  EXPECT_EQ(CapturedLog(), (Log{head + std::string(static_cast<size_t>(room - 1), 'y')}));
}

TEST_F(LogTest, AReportShowsTheDetailsLineBreaksEscapedAndAnswersThemRaw) {
  char response[64] = {};
  context().response = response;
  context().responseSize = sizeof response;
  CopyText(context().errorDetail, kErrorDetailSize, "card\r\n[NVX]ExitInstance...");
  TheEngine().ReportError("SupplierA");
  EXPECT_STREQ(response, "SupplierA:card\r\n[NVX]ExitInstance...") << "the host receives the text unchanged";
  EXPECT_EQ(CapturedLog(), (Log{"[NVX]SupplierA:card\\r\\n[NVX]ExitInstance..."}));
}

TEST_F(LogTest, CidIsPrintedWholeWithItsSign) {
  std::vector<std::pair<intptr_t, std::string>> cases = {{0, "0"}, {-5, "-5"}, {77, "77"}};
  // This value is -2^33, which needs more than 32 bits and whose low 32 bits are all zero: a cid
  // narrowed to 32 bits on its way to the log would print as 0. It is added only where intptr_t
  // can hold it.
  if (sizeof(intptr_t) == 8) cases.push_back({static_cast<intptr_t>(INT64_C(-8589934592)), "-8589934592"});
  for (const auto &[cid, text] : cases) {
    CapturedLog().clear();
    context().cid = cid;
    TheEngine().LogExchange("P", "r|", kMaskNone);
    EXPECT_EQ(CapturedLog(), (Log{"P(CID=" + text + "):r|"})) << text;
  }
}

TEST_F(LogTest, NoSinkDropsTheLine) {
  logSink = nullptr;
  TheEngine().LogExchange(kRequest2, "a|", kMaskPassword);
  EXPECT_TRUE(CapturedLog().empty());
}

// --- ReportError ---

TEST_F(LogTest, ReportWithAnEmptyDetailEndsWithTheColon) {
  char response[64];
  // Filling the buffer with a non-zero byte means the text can end after the colon only if
  // ReportError writes the terminator itself; a zeroed buffer would hide a missing one.
  std::memset(response, 'Z', sizeof response);
  context().response = response;
  context().responseSize = sizeof response;
  TheEngine().ReportError(kSignFailed);
  EXPECT_EQ(std::string(response), std::string(kSignFailed) + ":");
  EXPECT_EQ(CapturedLog(), (Log{std::string("[NVX]") + kSignFailed + ":"}));
}

TEST_F(LogTest, ReportOverwritesTheAnswerWithPrefixAndDetail) {
  // The old answer is longer than the 24 characters of the report, so the comparison also shows
  // that the report is terminated and no tail of the answer remains visible.
  char response[64] = "0|1|2|Y|an answer the transport had written|";
  context().response = response;
  context().responseSize = sizeof response;
  CopyText(context().errorDetail, kErrorDetailSize, "card not found");
  TheEngine().ReportError("SupplierA");
  EXPECT_STREQ(response, "SupplierA:card not found");
  EXPECT_EQ(CapturedLog(), (Log{"[NVX]SupplierA:card not found"}));
}

// Seven bytes of text and the terminator fill the eight: three whole two-byte characters and the
// first half of the fourth, with no room for the colon. The logged line carries the same seven
// bytes, so a cut in the host's buffer shortens the log too. The second half of region stays 'Z'
// as proof that nothing was written past the given size.
TEST_F(LogTest, ReportIntoEightBytesCutsTheLastCharacterInHalf) {
  char region[16];
  std::memset(region, 'Z', sizeof region);
  context().response = region;
  context().responseSize = 8;
  TheEngine().ReportError(kSignFailed);
  ASSERT_EQ(std::strlen(kSignFailed), 8u) << "four GBK characters";
  EXPECT_EQ(std::memcmp(region, kSignFailed, 7), 0);
  EXPECT_EQ(region[7], '\0');
  for (int i = 8; i < 16; ++i) EXPECT_EQ(region[i], 'Z') << "byte " << i << " lies outside the buffer";
  EXPECT_EQ(CapturedLog(), (Log{"[NVX]" + std::string(kSignFailed, 7)}));
}

// With no usable buffer, be it a size of 0 or below or a null pointer, not even a terminator is
// written. Unlike the eight-byte case, the logged line is then complete, colon included.
TEST_F(LogTest, ReportWithoutRoomWritesNothingAndStillLogs) {
  char region[8];
  std::memset(region, 'Z', sizeof region);
  for (int size : {0, -1}) {
    CapturedLog().clear();
    context().response = region;
    context().responseSize = size;
    TheEngine().ReportError(kSignFailed);
    for (char c : region) EXPECT_EQ(c, 'Z') << size;
    EXPECT_EQ(CapturedLog(), (Log{std::string("[NVX]") + kSignFailed + ":"})) << size;
  }
  CapturedLog().clear();
  context().response = nullptr;
  context().responseSize = 64;
  TheEngine().ReportError(kSignFailed);
  EXPECT_EQ(CapturedLog().size(), 1u);
}

TEST_F(LogTest, ReportLineStopsAt511Characters) {
  char response[1024] = {};
  context().response = response;
  context().responseSize = sizeof response;
  // The report is 8 + 1 + 511 = 520 characters and fits the 1024-byte buffer whole. With "[NVX]"
  // in front the line would be 525, so the log loses the last 14.
  const std::string detail(511, 'd');
  CopyText(context().errorDetail, kErrorDetailSize, detail.c_str());
  TheEngine().ReportError(kSignFailed);
  EXPECT_EQ(std::string(response), std::string(kSignFailed) + ":" + detail) << "the answer is not cut at 511";
  EXPECT_EQ(CapturedLog(), (Log{("[NVX]" + std::string(response)).substr(0, 511)}));
}

// --- Through the exports: a server's line breaks reach the log escaped, the host and server unchanged.

class LoggedExchangeTest : public LoginFixture {};

TEST_F(LoggedExchangeTest, AServersLineBreaksCannotForgeLogLines) {
  // The text imitates a complete answer line and brings its own delimiters, which split it into
  // further fields. It sits in field 40, behind the token in field 39, so these extra delimiters
  // do not shift the field that gets masked.
  const std::string forged = "x\r\n[NVX]ExitInstance...\n[NVX][5001-2]\xd3\xa6\xb4\xf0(CID=9):0|1|2|Y|";
  const std::string answer = Join(With(Numbered(41), {{3, "N"}, {40, forged}}));
  TransportDouble_Push(0, answer.c_str());
  const std::string request = Join(With(HostRequest(), {{5, "tab\there"}}));

  EXPECT_EQ(Login(kCodePolicy, request), NVX_RESULT_REFUSED);

  EXPECT_EQ(std::string(response), answer) << "the host receives the answer unchanged";
  ASSERT_EQ(Calls(), 2);
  EXPECT_EQ(FieldOf(Call(0).request, 5), "tab\there") << "the request is sent unchanged";
  const auto &log = CapturedLog();
  ASSERT_EQ(log.size(), 2u) << "one line for the request, one for the answer";
  for (const std::string &line : log) {
    EXPECT_EQ(line.find_first_of("\r\n\t"), std::string::npos) << line;
  }
  EXPECT_NE(log[0].find("tab\\there"), std::string::npos) << log[0];
  const std::string escaped = "x\\r\\n[NVX]ExitInstance...\\n[NVX][5001-2]\xd3\xa6\xb4\xf0(CID=9):0|1|2|Y|";
  // The expected line follows the order of the steps: mask field 39, escape the control bytes, put
  // the prefix in front, and cut to 511 last, so the length after escaping is what counts.
  EXPECT_EQ(log[1], (std::string(kAnswer2) + "(CID=1234):" +
                     Join(With(Numbered(41), {{3, "N"}, {39, "******"}, {40, escaped}}))).substr(0, 511));
}

// --- WriteDailyLog ---

TEST_F(LogTest, DailyLogAppendsEachLineToTheDaysFile) {
  // WriteDailyLog takes its folder from this process-wide value, which SetUp has zeroed and which
  // is set here without Init.
  CopyText(baseFolder, kBaseFolderSize, base.string().c_str());
  EXPECT_EQ(WriteDailyLog("first line"), 0);
  EXPECT_EQ(WriteDailyLog("second line"), 0);
  EXPECT_EQ(ReadFileBytes(base / DayFileName()),
            std::string("first line") + LineBreak() + "second line" + LineBreak());
}

TEST_F(LogTest, DailyLogIntoAMissingFolderLosesTheLine) {
  const std::filesystem::path missing = base / "missing";
  CopyText(baseFolder, kBaseFolderSize, missing.string().c_str());
  // The result is 0 although nothing could be written, so a caller cannot tell a lost line from a
  // logged one.
  EXPECT_EQ(WriteDailyLog("lost"), 0);
  EXPECT_FALSE(std::filesystem::exists(missing)) << "the engine never creates its folder";
}

}  // namespace
}  // namespace nvx::test
