// The engine's log read back: masks kept and added, fields named, lines grouped into exchanges and
// logins, on lines built as the engine writes them (GBK prefixes) and on a day's log of the demo.
#include "log_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace host {
namespace {

// The engine's exchange prefixes in GBK.
const std::string kRequest = "\xC7\xEB\xC7\xF3";             // 请求
const std::string kAnswer = "\xD3\xA6\xB4\xF0";              // 应答
const std::string kCommError = "\xCD\xA8\xD1\xB6\xB4\xED\xCE\xF3";  // 通讯错误
const std::string kDownload = "[NVX][\xCF\xC2\xD4\xD8\xD6\xA4\xCA\xE9]";  // [NVX][下载证书]

std::string Line5001(int phase, const std::string &kind, const std::string &cid, const std::string &record) {
  return "[NVX][5001-" + std::to_string(phase) + "]" + kind + "(CID=" + cid + "):" + record;
}

// An index past the end gives a marker instead of undefined behaviour, and the marker tells a
// field that is absent from one that is empty.
std::string FieldOf(const LogLine &line, size_t i) { return i < line.fields.size() ? line.fields[i] : "<absent>"; }

// A request of function 5001 as the engine completes it: fields 0 to 7 of the host, then the engine's.
std::string Request(const std::string &password, int phase, const std::string &code, const std::string &method,
                    const std::string &appId, const std::string &field22 = "") {
  // Indexes 0 to 22, so field 22 is the last; those not set below stay empty but keep their place
  // between the bars.
  std::vector<std::string> f(23);
  f[0] = "NVX"; f[1] = "a"; f[2] = "nvx"; f[3] = "5001"; f[4] = "1"; f[7] = password; f[11] = "3";
  // Field 18 takes a typed code, a signature record or a mask, and field 22 a token or a
  // certificate descriptor; several mask cases below turn on which of them stands there.
  f[14] = std::to_string(phase); f[15] = "1"; f[18] = code; f[19] = method; f[21] = appId; f[22] = field22;
  std::string out;
  for (const std::string &x : f) out += x + "|";
  return out;
}

struct MaskCase {
  const char *name;
  std::string line;
  size_t field;
  std::string shown;  // the field as shown
  bool maskedNow;     // the reader masked it (it stood in the clear)
};

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, ShowsTheFieldMaskedOrAsItStands) {
  const MaskCase &c = GetParam();
  const LogLine line = ParseLogLine(c.line, 1);
  EXPECT_EQ(FieldOf(line, c.field), c.shown);
  EXPECT_EQ(line.maskedNow, c.maskedNow);
  // Bites in the two cases whose line holds this word, and covers the whole shown text, not just
  // the field under test.
  EXPECT_EQ(line.text.find("clear-secret"), std::string::npos) << line.text;
}

// Field 18 is masked when it holds a plain code but stays when it holds a signature record with
// ##, though the method is 1 both times; field 22 likewise hides a token and keeps a descriptor.
// In answers, field 39 is a token in phase 2 and certificate information in phase 1: the six bars
// of the answer's start plus 33 more put the value at index 39. A mask already present, or an
// empty field, must not set maskedNow.
INSTANTIATE_TEST_SUITE_P(
    Masks, MaskTest,
    ::testing::Values(
        MaskCase{"engine_masked_password_kept", Line5001(2, kRequest, "5", "NVX|a|nvx|5001|1|||******|"), 7, kMask,
                 false},
        MaskCase{"old_log_password_in_the_clear",
                 Line5001(2, kRequest, "5", Request("clear-secret", 2, "481516", "1", "nvxsim")), 7,
                 kMask, true},
        MaskCase{"old_log_code_of_method_1",
                 Line5001(2, kRequest, "5", Request(kMask, 2, "481516", "1", "nvxsim")), 18, kMask,
                 true},
        MaskCase{"old_log_token_of_a_code_relogin",
                 Line5001(9, kRequest, "5", Request(kMask, 9, kMask, "3", "nvxsim", "tok123456789012")),
                 22, kMask, true},
        MaskCase{"certificate_signature_record_stays",
                 Line5001(2, kRequest, "5", Request(kMask, 2, "sig##2##", "1", "refca", "A,1,,R")), 18,
                 "sig##2##", false},
        MaskCase{"certificate_descriptor_stays",
                 Line5001(9, kRequest, "5", Request(kMask, 9, "sig#2#k#", "1", "refca", "A,1,,R")), 22,
                 "A,1,,R", false},
        MaskCase{"old_log_answer_token", Line5001(2, kAnswer, "5", "NVX|5001|2|Y|0|login accepted|" + std::string(33, '|') + "tok123456789012|"),
                 39, kMask, true},
        MaskCase{"prepare_answer_certificate_information_stays",
                 Line5001(1, kAnswer, "5", "NVX|5001|1|Y|0|ok|" + std::string(33, '|') + "X509#0A0B0C0D|1|"), 39,
                 "X509#0A0B0C0D", false},
        MaskCase{"empty_password_stays_empty", Line5001(1, kRequest, "0", "NVX|a|nvx|5001|1||||"), 7, "", false},
        MaskCase{"unterminated_last_field_masked_in_place", Line5001(2, kRequest, "5", "NVX|a|nvx|5001|1|||secret"), 7,
                 kMask, true},
        MaskCase{"download_request_password", kDownload + kRequest + "(CID=2):NVX|d|nvx|5493|1|||clear-secret|2|refca|",
                 7, kMask, true}),
    [](const ::testing::TestParamInfo<MaskCase> &info) { return std::string(info.param.name); });

TEST(LogLine, ReadsKindRouteAndConnection) {
  const LogLine request = ParseLogLine(Line5001(9, kRequest, "-12", "NVX|a|"), 3);
  EXPECT_EQ(request.kind, LineKind::kRequest);
  EXPECT_EQ(request.route, Route::kLogin5001);
  EXPECT_EQ(request.phase, 9);
  EXPECT_EQ(request.cid, "-12");
  EXPECT_EQ(request.number, 3);
  const LogLine error = ParseLogLine(Line5001(2, kCommError, "4", "VUVuravE: cannot connect"), 1);
  EXPECT_EQ(error.kind, LineKind::kCommError);
  // A communication error carries free text with no bars, which comes back whole as one field.
  ASSERT_EQ(error.fields.size(), 1u);
  EXPECT_EQ(error.fields[0], "VUVuravE: cannot connect");
  EXPECT_EQ(ParseLogLine("[NVX]version:1.1.2012.0718", 1).kind, LineKind::kVersion);
  EXPECT_EQ(ParseLogLine("[NVX]ExitInstance...", 1).kind, LineKind::kExit);
  // Text after [NVX] that is neither an exchange nor a version or exit notice counts as a report
  // here; without the prefix it is kOther, as the next check shows.
  EXPECT_EQ(ParseLogLine("[NVX]\xC7\xA9\xC3\xFB\xCA\xA7\xB0\xDC:", 1).kind, LineKind::kReport);  // 签名失败:
  EXPECT_EQ(ParseLogLine("something else", 1).kind, LineKind::kOther);
}

TEST(LogLine, ShowsGbkAsUtf8) {
  const LogLine line = ParseLogLine("[NVX]\xC7\xA9\xC3\xFB\xCA\xA7\xB0\xDC:", 1);
  EXPECT_EQ(line.text, "[NVX]签名失败:");
}

TEST(LogLine, SplitsOnTheGbkBytesAsTheEngineDoes) {
  // 丨 is no GBK character here; a GBK character whose trail byte is '|' (0x7C), 剕 = 0xD8 0x7C, would move
  // the boundary if the line were converted before it is split. The engine sees the bytes.
  const LogLine line = ParseLogLine(Line5001(2, kAnswer, "1", "NVX|5001|2|N|3|\xD8|x|"), 1);
  // The bare lead byte is field 5 and "x" is field 6. Decoding first would swallow the bar and
  // leave "x" inside field 5.
  ASSERT_GE(line.fields.size(), 7u);
  EXPECT_EQ(line.fields[6], "x");
}

TEST(FieldNames, NameTheFieldsOfTheProtocolReference) {
  EXPECT_EQ(FieldName(true, Route::kLogin5001, 2, 7), "password");
  EXPECT_EQ(FieldName(true, Route::kLogin5001, 2, 14), "phase");
  EXPECT_EQ(FieldName(false, Route::kLogin5001, 2, 3), "status");
  // The same index has two names: phase 2 returns a token in field 39, phase 1 certificate
  // information, so the name depends on the phase as well as the route.
  EXPECT_EQ(FieldName(false, Route::kLogin5001, 2, 39), "re-login token");
  EXPECT_EQ(FieldName(false, Route::kLogin5001, 1, 39), "certificate information");
  EXPECT_EQ(FieldName(false, Route::kLogin5001, 1, 40), "security mode");
  EXPECT_EQ(FieldName(true, Route::kUpload, 0, 12), "certificate piece");
  EXPECT_EQ(FieldName(true, Route::kLogin5001, 2, 5), "");
}

TEST(Grouping, OneLoginPerCallWithItsExchangesAndReports) {
  const std::vector<std::string> lines = {
      "[NVX]version:1.1.2012.0718",
      "[NVX]InitInstance...",
      Line5001(1, kRequest, "0", Request(kMask, 1, "", "3", "local")),  // SMS pre-login
      Line5001(1, kAnswer, "0", "NVX|5001|1|Y|0|code sent|"),
      Line5001(2, kRequest, "2", Request(kMask, 2, kMask, "3", "local")),  // SMS login
      Line5001(2, kAnswer, "2", "NVX|5001|2|Y|0|login accepted|"),
      Line5001(9, kRequest, "2", Request(kMask, 9, kMask, "3", "local", kMask)),
      Line5001(9, kAnswer, "2", "NVX|5001|9|N|7|re-login refused|"),
      // A certificate login: prepare, download of two pieces, login; then a step that fails.
      Line5001(1, kRequest, "3", Request("", 1, "", "2", "refca")),
      Line5001(1, kAnswer, "3", "NVX|5001|1|Y|0|ok|"),
      kDownload + kRequest + "(CID=3):NVX|d|nvx|5493|1|||******|1|refca|",
      kDownload + kAnswer + "(CID=3):NVX|5493||Y|2|in 2 pieces|",
      kDownload + kAnswer + "(CID=3):NVX|0||piece-1|",
      kDownload + kAnswer + "(CID=3):NVX|0||piece-2|",
      Line5001(2, kRequest, "3", Request(kMask, 2, "sig##2##", "1", "refca", "A,1,,R")),
      Line5001(2, kAnswer, "3", "NVX|5001|2|Y|0|login accepted|"),
      "[NVX]\xD1\xE9\xD6\xA4\xC2\xEB\xB2\xBB\xC6\xA5\xC5\xE4:",  // 验证码不匹配: after the answer
      // A call that fails before it sends: the supplier's name as prefix.
      "[NVX]RefCA:wrong password",
      Line5001(2, kRequest, "4", Request(kMask, 2, kMask, "1", "local")),
      Line5001(2, kCommError, "4", "VUVuravE: cannot connect"),
      "[NVX]ExitInstance...",
  };
  const LogReading r = ReadLog(lines);
  // Three SMS steps, the certificate login, the lone report and the code login make six; the
  // version, start and exit lines add none.
  ASSERT_EQ(r.logins.size(), 6u);
  EXPECT_EQ(r.logins[0].kind, "SMS pre-login");
  EXPECT_EQ(r.logins[0].Result(), "ok");
  EXPECT_EQ(r.logins[1].kind, "SMS login");
  // Phase 9 opens an entry of its own although it runs on connection 2, the same as the SMS login
  // before it.
  EXPECT_EQ(r.logins[2].kind, "re-login");
  EXPECT_EQ(r.logins[2].Result(), "refused");

  const Login &cert = r.logins[3];
  EXPECT_EQ(cert.kind, "certificate login");
  EXPECT_EQ(cert.cid, "3");
  ASSERT_EQ(cert.exchanges.size(), 5u);  // prepare, first download, two further pieces, login
  EXPECT_EQ(cert.exchanges[1].route, Route::kDownload);
  EXPECT_TRUE(cert.exchanges[1].hasRequest);
  // Pieces after the first download answer arrive without a request, so each is an exchange with
  // an answer alone.
  EXPECT_FALSE(cert.exchanges[2].hasRequest);
  // A piece has its data where other answers have the Y, and still counts as ok.
  EXPECT_EQ(cert.exchanges[2].Result(), "ok");
  ASSERT_EQ(cert.reports.size(), 1u);
  // The last answer was Y; the report after it is what turns the result into a failure.
  EXPECT_EQ(cert.Result(), "failed");

  // The second report in a row is not added to the certificate login; it opens an entry without
  // exchanges.
  EXPECT_EQ(r.logins[4].kind, "failure");
  EXPECT_TRUE(r.logins[4].exchanges.empty());
  ASSERT_EQ(r.logins[4].reports.size(), 1u);
  EXPECT_EQ(r.logins[4].reports[0].text, "[NVX]RefCA:wrong password");

  EXPECT_EQ(r.logins[5].kind, "code login");
  EXPECT_EQ(r.logins[5].Result(), "comm");
  // The lines above were built with masks or empty passwords, so the reader has nothing to hide; a
  // count above 0 would mean it masked something like a signature or a descriptor.
  EXPECT_EQ(r.maskedNow, 0);
}

TEST(Grouping, AFullCertificateReLoginIsALoginOfItsOwn) {
  const std::vector<std::string> lines = {
      Line5001(1, kRequest, "3", Request("", 1, "", "2", "refca")),
      Line5001(1, kAnswer, "3", "NVX|5001|1|Y|0|ok|"),
      Line5001(2, kRequest, "3", Request(kMask, 2, "s##2##", "1", "refca", "A,1,,R")),
      Line5001(2, kAnswer, "3", "NVX|5001|2|Y|0|login accepted|"),
      Line5001(1, kRequest, "3", Request("", 1, "", "2", "refca")),
      Line5001(1, kAnswer, "3", "NVX|5001|1|Y|0|ok|"),
      Line5001(2, kRequest, "3", Request(kMask, 2, "s##2##", "1", "refca", "A,1,,R")),
      Line5001(2, kAnswer, "3", "NVX|5001|2|Y|0|login accepted|"),
      // A phase 2 on the same connection without an accepted prepare before it starts a new login.
      Line5001(2, kRequest, "3", Request(kMask, 2, kMask, "1", "local")),
      Line5001(2, kAnswer, "3", "NVX|5001|2|N|4|wrong code|"),
  };
  const LogReading r = ReadLog(lines);
  // Five request and answer pairs become 2 + 2 + 1: an accepted phase 2 ends a login, so the next
  // prepare on connection 3 begins another.
  ASSERT_EQ(r.logins.size(), 3u);
  EXPECT_EQ(r.logins[0].exchanges.size(), 2u);
  EXPECT_EQ(r.logins[1].exchanges.size(), 2u);
  EXPECT_EQ(r.logins[2].kind, "code login");
}

#ifdef NVX_LOG_FIXTURE
// The demo's day's log: every exchange line belongs to an exchange of a login, and no credential of
// the tour shows.
TEST(DemoLog, EveryExchangeIsFoundAndNoCredentialShows) {
  std::ifstream in(NVX_LOG_FIXTURE, std::ios::binary);
  // Without this stop a file that cannot be opened would read as empty, and the exchange count
  // below would pass as 0 against 0.
  ASSERT_TRUE(in) << NVX_LOG_FIXTURE;
  std::vector<std::string> lines;
  std::string line;
  int exchangeLines = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("(CID=") != std::string::npos) ++exchangeLines;
    lines.push_back(line);
  }
  const LogReading r = ReadLog(lines);
  int found = 0;
  for (const Login &login : r.logins) {
    // A request and its answer count as two lines, a piece without a request as one, so the sum
    // can be held against the raw count of "(CID=" lines; a line dropped by the grouping makes it
    // fall short.
    for (const Exchange &e : login.exchanges) found += (e.hasRequest ? 1 : 0) + (e.hasAnswer ? 1 : 0);
  }
  EXPECT_EQ(found, exchangeLines);
  // Tied to the fixture: a demo log with another number of logins needs a new number here.
  EXPECT_EQ(r.logins.size(), 17u);
  EXPECT_EQ(r.maskedNow, 0);
  // Goes through the lines as read, not just those grouped into logins; with maskedNow at 0 above,
  // the masks must already stand in the file.
  for (const LogLine &l : r.lines) {
    for (const char *secret : {"alice-secret-1", "481516", "demo-cert-pw-1", "grace-secret-8"}) {
      EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
    }
  }
}
#endif

}  // namespace
// The grouper holds at most its bound of logins in flight: at the bound every login is whole; one
// beyond, the oldest is handed on early (without its answer) and its late answer stands alone, which
// again takes a place. Logins come out in the order
// of their first lines either way.
TEST(Grouping, TheLoginsInFlightAreBoundedAndHandedOnInOrder) {
  std::vector<std::string> lines;
  for (const char *cid : {"1", "2", "3"}) {
    lines.push_back(Line5001(2, kRequest, cid, Request(kMask, 2, kMask, "1", "local")));
  }
  for (const char *cid : {"1", "2", "3"}) lines.push_back(Line5001(2, kAnswer, cid, "NVX|5001|2|Y|0|login accepted|"));
  struct Case {
    size_t bound;
    std::vector<std::string> results;  // of the logins handed on, in order
  };
  const std::vector<Case> cases = {{3, {"ok", "ok", "ok"}}, {2, {"failed", "failed", "failed", "ok", "ok", "ok"}}};
  for (const Case &c : cases) {
    std::vector<Login> out;
    LoginGrouper grouper([&out](const Login &login) { out.push_back(login); }, c.bound);
    for (const std::string &line : lines) grouper.Add(line);
    grouper.Finish();
    std::vector<std::string> results;
    for (size_t i = 0; i < out.size(); ++i) {
      results.push_back(out[i].Result());
      EXPECT_EQ(out[i].number, static_cast<int>(i) + 1) << "bound " << c.bound;
    }
    EXPECT_EQ(results, c.results) << "bound " << c.bound;
    EXPECT_EQ(grouper.lines(), 6);
  }
}

// A login is handed on as soon as no later line can join it, not at the end of the log.
TEST(Grouping, ALoginIsHandedOnOnceItsConnectionMovesOn) {
  std::vector<int> handedOn;
  LoginGrouper grouper([&handedOn](const Login &login) { handedOn.push_back(login.number); });
  grouper.Add(Line5001(2, kRequest, "1", Request(kMask, 2, kMask, "1", "local")));
  grouper.Add(Line5001(2, kAnswer, "1", "NVX|5001|2|Y|0|login accepted|"));
  EXPECT_TRUE(handedOn.empty()) << "its connection may still re-log in";
  grouper.Add(Line5001(9, kRequest, "1", Request(kMask, 9, kMask, "1", "local")));
  grouper.Add("[NVX]ExitInstance...");
  EXPECT_EQ(handedOn, std::vector<int>{1});
  grouper.Finish();
  EXPECT_EQ(handedOn, (std::vector<int>{1, 2}));
}

}  // namespace host
