// Certificate upload (function 5492) and download (function 5493) in pieces, run by the full certificate
// login: the transfer records sent and logged, the piece rules, refusals, transport errors, the bounds
// of the 129-byte fields, the 255-character record and the 2047-character certificate text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificate_test_fixture.h"

namespace nvx::test::cert {
namespace {

// Expands each NVX_TEXT entry of the list included next into a constexpr char array. The macro has
// to exist before that include and is dropped right after it, as the fixture header does around
// its own list.
#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "certificate_transfer_test.texts_gbk.inc"
#undef NVX_TEXT


// Fields 0 to 9 of a transfer record made from request: its fields 0 to 7, the supplier id and appId.
Fields TransferBase(const Fields &request, const std::string &function) {
  // Copies fields 0 to 7, so request must hold at least eight fields; a shorter one would be read
  // past its end.
  Fields fields(request.begin(), request.begin() + 8);
  // Fields 8 and 9 lie beyond the eight copied, so this counts on With to lengthen the list. Field
  // 3 of the host's request is replaced by the transfer's function code.
  return With(fields, {{3, function}, {8, "1"}, {9, kAppId}});
}

// A certificate text whose every piece differs.
std::string Certificate(int length) {
  std::string text;
  // The letter changes every 128 characters, the length of an upload piece: 300 characters give
  // 128 'a', 128 'b' and 44 'c'. A lost, repeated or swapped piece therefore shows. Letters would
  // repeat from 3328 characters on; the longest text used here has 3000.
  for (int i = 0; i < length; ++i) text += static_cast<char>('a' + (i / 128) % 26);
  return text;
}

// Sets up the prepare answer that steers a login into a transfer. The transport double hands its
// answers out in the order pushed, so a test pushes the prepare answer first, then one answer for
// each transfer request, then the login answer.
class CertificateTransferTest : public CertificateFixture {
 protected:
  // A prepare answer in mode 1 that asks for an upload (field 35 "0") and names a valid server
  // certificate, or names the client certificate and offers a download of an invalid server one.
  static void PushUploadPrepare() {
    // The server status keeps its default and no result is scripted for the server certificate's
    // check, so these logins send upload records only.
    Prepare p;
    p.mode = "1";
    p.clientStatus = "0";
    PushPrepare(p);
  }
  void PushDownloadPrepare(const char *mode = "1") {
    // Result 0 of this check sets off the download: PushUploadPrepare names the same server status
    // without scripting the check, and no download follows there.
    ScriptPlugin(kPluginCheckServiceCertValid, 0, 0, nullptr);
    Prepare p;
    p.mode = mode;
    // The value "735" keeps the upload out of these logins, where "0" would ask for it, so the
    // download's records are the only ones sent through kOpSendFunction.
    p.clientStatus = "735";
    p.serverStatus = "SRV,1";
    PushPrepare(p);
  }
};

// --- Upload.

struct UploadCase {
  const char *name;
  // Length of the text the plug-in is scripted to export. It may exceed what arrives: 3000
  // characters go in, 2047 are uploaded.
  int length;
  // Expected field 12 of each record, in sending order; the number of pieces is also the expected
  // field 10.
  std::vector<std::string> pieces;
};

class UploadTest : public CertificateTransferTest, public ::testing::WithParamInterface<UploadCase> {};

// Runs a whole login for each length and compares every transfer record and log line with ones
// built here from the host's request, so a change in the engine's own record building cannot hide
// itself.
TEST_P(UploadTest, SendsThePiecesInOrderAndLogsEachMasked) {
  const UploadCase &c = GetParam();
  const std::string certificate = Certificate(c.length);
  ScriptPlugin(kPluginUpTransCertificate, 0, 1, certificate.c_str());
  PushUploadPrepare();
  // One "Y" for each expected piece and no more: a surplus request would use up the login answer,
  // and a missing one would leave a transfer answer to the login phase.
  for (size_t i = 0; i < c.pieces.size(); ++i) Push(TransferAnswer("Y"));
  Push(LoginAnswer());
  const Fields request = HostRequest();

  EXPECT_EQ(Login(Join(request)), NVX_RESULT_OK);

  const auto sends = CallsOf(kOpSendFunction);
  // Has to stop the test on a mismatch, because the loop below indexes sends by piece.
  ASSERT_EQ(sends.size(), c.pieces.size());
  std::vector<std::string> expectedLog;
  const std::string count = std::to_string(c.pieces.size());
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    // Field 11 counts from 1 while i counts from 0. For 300 characters the last record has "3" in
    // field 10, "3" in field 11 and the 44 'c' in field 12.
    SCOPED_TRACE(i);
    const std::string record =
        Join(With(TransferBase(request, "5492"), {{10, count}, {11, std::to_string(i + 1)}, {12, c.pieces[i]}}));
    EXPECT_EQ(sends[i]->request, record);
    EXPECT_EQ(FieldOf(sends[i]->request, 7), kPassword) << "the record sent carries the password";
    EXPECT_EQ(sends[i]->function, 5492);
    EXPECT_EQ(sends[i]->cid, kCid);
    EXPECT_EQ(sends[i]->hostContext, 0);
    EXPECT_EQ(sends[i]->hostValue3, -2);
    // Only the logged copy is masked; the record sent keeps the password. Request and answer lines
    // alternate, so a piece adds two lines.
    expectedLog.push_back(ExchangeLine(kUploadRequestPrefix, Masked(record)));
    expectedLog.push_back(ExchangeLine(kUploadAnswerPrefix, TransferAnswer("Y")));
  }
  const auto &log = CapturedLog();
  // Two lines come before the transfer and two after it. With 300 characters the log has 2 + 6 + 2
  // = 10 lines, and with an empty certificate just the four outer ones.
  ASSERT_EQ(log.size(), 2 + expectedLog.size() + 2);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end() - 2), expectedLog);
  const auto up = PluginCalls(kPluginUpTransCertificate);
  ASSERT_EQ(up.size(), 1u);
  // The size offered to the plug-in includes room for the NUL, hence the limit of 2047 characters.
  EXPECT_EQ(up[0]->size, 2048);
  EXPECT_EQ(up[0]->outCleared, 1);
  EXPECT_EQ(up[0]->messageSize, 512);
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 1) << "the login goes on";
}

// Cuts text every 128 characters. substr stops at the end of the text, so 2047 characters give 15
// pieces of 128 and one of 127; an empty text gives no piece.
std::vector<std::string> Pieces(const std::string &text) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < text.size(); at += 128) pieces.push_back(text.substr(at, 128));
  return pieces;
}

// The lengths sit on both sides of the piece limit: 128 and 256 must not produce an empty last
// piece, 129 leaves a single 'b', and 0 sends no record while the login still succeeds. In
// Chars3000 the expected text is the first 2047 characters of the exported one, since each letter
// depends on its position alone.
INSTANTIATE_TEST_SUITE_P(
    PieceCount, UploadTest,
    ::testing::Values(UploadCase{"Chars300", 300, {std::string(128, 'a'), std::string(128, 'b'), std::string(44, 'c')}},
                      UploadCase{"Chars256", 256, {std::string(128, 'a'), std::string(128, 'b')}},
                      UploadCase{"Chars129", 129, {std::string(128, 'a'), "b"}},
                      UploadCase{"Chars128", 128, {std::string(128, 'a')}},
                      UploadCase{"Chars0", 0, {}},
                      // The plug-in's 2048-byte buffer holds 2047 characters: 16 pieces, the last of 127.
                      UploadCase{"Chars3000", 3000, Pieces(Certificate(2047))}),
    [](const auto &info) { return std::string(info.param.name); });

// The engine must check the status of each piece's answer before it sends the next. The server's
// refusal reaches the caller unchanged, and the connection is closed.
TEST_F(CertificateTransferTest, ARefusedSecondPieceStopsWithTheServersAnswer) {
  ScriptPlugin(kPluginUpTransCertificate, 0, 1, Certificate(300).c_str());
  PushUploadPrepare();
  Push(TransferAnswer("Y"));
  Push(TransferAnswer("N"));
  // Left over on purpose: an engine that ignored the "N" would find this answer and send its third
  // piece, which the count below would show.
  Push(TransferAnswer("Y"));

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);

  EXPECT_EQ(CountOf(kOpSendFunction), 2) << "no third piece";
  EXPECT_EQ(std::string(response), TransferAnswer("N")) << "no message of the engine";
  EXPECT_EQ(LastLogLine(), ExchangeLine(kUploadAnswerPrefix, TransferAnswer("N")));
  EXPECT_EQ(Closes(), 1);
  // The server certificate is checked after the upload, so a refused upload must not get that far.
  EXPECT_EQ(PluginCount(kPluginCheckServiceCertValid), 0);
}

TEST_F(CertificateTransferTest, AnUploadTransportErrorGivesTheTransportsText) {
  TransportDouble_SetErrorText("line down");
  PushUploadPrepare();
  // The first argument is the code the transport call returns; Push passes 0 for success. The same
  // 7 must come back in the engine's request for the error text.
  TransportDouble_Push(7, "");

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_COMM);

  EXPECT_STREQ(response, "line down");
  const auto errors = CallsOf(kOpGetErrorText);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->code, 7);
  // The text is fetched with the full size of the caller's buffer.
  EXPECT_EQ(errors[0]->responseSize, static_cast<int>(sizeof response));
  EXPECT_EQ(LastLogLine(), ExchangeLine(kUploadCommErrorPrefix, "line down"));
  // A transport error leaves the connection unclosed, whereas a refusal by the server closes it
  // once.
  EXPECT_EQ(Closes(), 0);
}

// With result 0 the plug-in's own error text follows the engine's message, and no transfer answer
// is pushed because no request may go out.
TEST_F(CertificateTransferTest, ARefusedCertificateExportFailsBeforeAnyTransfer) {
  ScriptPlugin(kPluginUpTransCertificate, 0, 0, nullptr, "no certificate");
  PushUploadPrepare();

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);
  EXPECT_STREQ(response, Message(kUploadFailed, "no certificate").c_str());
  EXPECT_EQ(CountOf(kOpSendFunction), 0);
  EXPECT_EQ(Closes(), 1);
}

TEST_F(CertificateTransferTest, UploadFieldsAreCutTo128Characters) {
  // Field 2 is longer than the 128 characters an upload field is read into. The certificate is the
  // fixture's short "CERTTEXT", so a single record carries both the cut field and the whole piece.
  const Fields request = With(HostRequest(), {{2, std::string(200, 'x')}});
  PushUploadPrepare();
  Push(TransferAnswer("Y"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(request)), NVX_RESULT_OK);

  const auto sends = CallsOf(kOpSendFunction);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(FieldOf(sends[0]->request, 2), std::string(128, 'x'));
  EXPECT_EQ(FieldOf(sends[0]->request, 12), "CERTTEXT");
}

// A certificate text that does not fit the plug-in's 2048-byte buffer is never uploaded cut.
struct TooLongCase {
  const char *name;
  int fillBuffer;    // the plug-in fills the buffer to its last byte, no NUL
  int reportedSize;  // what it reports through the size pointer (-1: the length it wrote)
};

// The plug-in's answer: the text (and error, null: none), written in the given shape.
PluginAnswer ShapedCertificate(const std::string &certificate, int fillBuffer, int reportedSize,
                               const char *error = nullptr) {
  // Result 1 means the plug-in claims success, so only the shape of its output can tell the engine
  // that the text does not fit.
  PluginAnswer answer = AnswerOf(1, certificate.c_str(), error);
  answer.fillOut = fillBuffer;
  // A negative size clears the flag, which leaves the double to report the length it wrote.
  answer.hasReportedSize = reportedSize >= 0;
  answer.reportedSize = reportedSize;
  return answer;
}

class UploadTooLongTest : public CertificateTransferTest, public ::testing::WithParamInterface<TooLongCase> {};

// The plug-in reports success together with an error text; the engine must still fail, and with
// its own kCertificateTooLong instead of the plug-in's words.
TEST_P(UploadTooLongTest, FailsTheUploadAndSendsNothing) {
  const TooLongCase &c = GetParam();
  const PluginAnswer answer = ShapedCertificate(Certificate(300), c.fillBuffer, c.reportedSize, "plug-in text");
  PluginDouble_SetAnswerFull(kAppId, kPluginUpTransCertificate, 0, &answer);
  PushUploadPrepare();
  // Three transfer answers and a login answer are enough for the whole 300-character upload, so an
  // engine that went on would end in NVX_RESULT_OK and not in an unrelated transport error.
  Push(TransferAnswer("Y"));
  Push(TransferAnswer("Y"));
  Push(TransferAnswer("Y"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);

  EXPECT_EQ(std::string(response), Message(kUploadFailed, kCertificateTooLong));
  EXPECT_EQ(LastLogLine(), "[NVX]" + Message(kUploadFailed, kCertificateTooLong));
  EXPECT_EQ(CountOf(kOpSendFunction), 0) << "nothing of the certificate is sent";
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 0) << "the login does not go on";
  EXPECT_EQ(Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, UploadTooLongTest,
                         ::testing::Values(TooLongCase{"FillsTheBuffer", 1, -1},
                                           TooLongCase{"FillsTheBufferReportingLess", 1, 300},
                                           TooLongCase{"FillsTheBufferReportingItsSize", 1, 2048}),
                         [](const auto &info) { return std::string(info.param.name); });

// The accepted side of the limit that UploadTooLongTest checks from above: 2047 characters leave
// as 15 pieces of 128 and one of 127, hence the 16 answers.
TEST_F(CertificateTransferTest, ACertificateOf2047CharactersFitsAndGoesOutWhole) {
  // The text fills the buffer but for its NUL; the plug-in reports its length.
  const std::string certificate = Certificate(2047);
  const PluginAnswer answer = ShapedCertificate(certificate, 0, 2047);
  PluginDouble_SetAnswerFull(kAppId, kPluginUpTransCertificate, 0, &answer);
  PushUploadPrepare();
  for (int i = 0; i < 16; ++i) Push(TransferAnswer("Y"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  const auto sends = CallsOf(kOpSendFunction);
  ASSERT_EQ(sends.size(), 16u);
  std::string sent;
  // Joining field 12 in sending order proves content and order together, without repeating the
  // piece rule.
  for (const TransportCall *send : sends) sent += FieldOf(send->request, 12);
  EXPECT_EQ(sent, certificate);
}

// --- Long host fields. Both records stay within 255 characters. An upload piece goes out whole beside
// the host's fields, each cut to 128 characters, or the upload fails before anything is sent; the
// download record holds as much of the host's fields as fits (one cut field and those after it lost).

struct LongFieldsCase {
  const char *name;
  std::vector<std::pair<int, std::string>> fields;  // request fields set over HostRequest()
  bool uploads;                                     // a certificate of 300 characters goes out
  std::string download;                             // the first download record (255 characters at most)
};

std::vector<LongFieldsCase> LongFieldsCases() {
  const std::string a(100, 'a'), b(100, 'b'), x240(240, 'x'), x200(200, 'x');
  return {
      // Fields 0 to 7 of 100 characters: the record is full after field 1 and the cut third field is lost
      // when field 3 is written.
      {"EightFieldsOf100",
       {{0, a},
        {1, b},
        {2, std::string(100, 'c')},
        {3, std::string(100, 'd')},
        {4, std::string(100, 'e')},
        {5, std::string(100, 'f')},
        {6, std::string(100, 'g')},
        {7, std::string(100, 'h')}},
       false,
       a + "|" + b + "||5493|||||1|certa|"},
      // 126 characters of fields 0 to 9, the count and the number: a piece of 128 does not fit.
      {"AccountOf64AndPasswordOf32",
       {{6, std::string(64, 'u')}, {7, std::string(32, 'p')}},
       false,
       "R0|R1|R2|5493|R4|R5|" + std::string(64, 'u') + "|" + std::string(32, 'p') + "|1|certa|"},
      // The upload cuts field 2 to 128 characters, still too many beside a piece of 128; the download
      // record ends with field 4.
      {"OneFieldOf240", {{2, x240}}, false, "R0|R1|" + x240 + "|5493|R4|"},
      {"OneFieldOf200", {{2, x200}}, false, "R0|R1|" + x200 + "|5493|R4|R5|R6|pw7|1|certa|"},
      // The longest host field 2 beside a piece of 128: 90 characters, the piece then ending the record in
      // its 255th character (its delimiter does not fit, as a last field may lack it).
      {"OneFieldOf90",
       {{2, std::string(90, 'x')}},
       true,
       "R0|R1|" + std::string(90, 'x') + "|5493|R4|R5|R6|pw7|1|certa|"},
      {"OneFieldOf91",
       {{2, std::string(91, 'x')}},
       false,
       "R0|R1|" + std::string(91, 'x') + "|5493|R4|R5|R6|pw7|1|certa|"},
  };
}

class LongFieldsTest : public CertificateTransferTest, public ::testing::WithParamInterface<LongFieldsCase> {
 protected:
  Fields Request() const {
    Fields request = HostRequest();
    // Each index must lie within the 25 fields of HostRequest, since operator[] does not check it.
    for (const auto &[index, value] : GetParam().fields) request[static_cast<size_t>(index)] = value;
    return request;
  }
};

// Upload fields are read into 128 characters.
Fields UploadFields(const Fields &request) {
  Fields fields = TransferBase(request, "5492");
  // Shorter fields pass unchanged; a field of 240 characters keeps its first 128.
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = fields[i].substr(0, 128);
  fields[3] = "5492";
  return fields;
}

TEST_P(LongFieldsTest, TheUploadSendsWholePiecesOrNothing) {
  const LongFieldsCase &c = GetParam();
  const std::string certificate = Certificate(300);
  ScriptPlugin(kPluginUpTransCertificate, 0, 1, certificate.c_str());
  PushUploadPrepare();
  for (int i = 0; i < 3; ++i) Push(TransferAnswer("Y"));
  Push(LoginAnswer());
  const Fields request = Request();
  ASSERT_LT(Join(request).size(), 1000u) << "the login request itself is not cut";

  const int result = Login(Join(request));

  const auto sends = CallsOf(kOpSendFunction);
  if (!c.uploads) {
    EXPECT_EQ(result, NVX_RESULT_FAILED);
    EXPECT_EQ(std::string(response), Message(kUploadFailed, kNoRoomForPiece));
    EXPECT_EQ(LastLogLine(), "[NVX]" + Message(kUploadFailed, kNoRoomForPiece));
    EXPECT_TRUE(sends.empty()) << "nothing is sent";
    EXPECT_EQ(Closes(), 1);
    return;
  }
  EXPECT_EQ(result, NVX_RESULT_OK) << response;
  ASSERT_EQ(sends.size(), 3u);
  for (size_t i = 0; i < sends.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string record = Join(With(UploadFields(request), {{10, "3"},
                                                                 {11, std::to_string(i + 1)},
                                                                 {12, certificate.substr(128 * i, 128)}}));
    EXPECT_EQ(sends[i]->request, record.substr(0, 255));
    EXPECT_EQ(FieldOf(sends[i]->request, 12), certificate.substr(128 * i, 128)) << "the whole piece";
  }
}

TEST_P(LongFieldsTest, TheDownloadRecordHoldsWhatFits) {
  const LongFieldsCase &c = GetParam();
  PushDownloadPrepare();
  Push(TransferAnswer("Y", "1"));
  Push(PieceAnswer("CERT"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(Request())), NVX_RESULT_OK);

  const auto sends = CallsOf(kOpSendFunction);
  ASSERT_EQ(sends.size(), 2u);
  ASSERT_LE(c.download.size(), 255u);
  EXPECT_EQ(sends[0]->request, c.download);
  EXPECT_EQ(sends[1]->request, Join(With(Split(c.download), {{3, "0"}})));
  ASSERT_GE(CapturedLog().size(), 3u);
  EXPECT_EQ(CapturedLog()[2], ExchangeLine(kDownloadRequestPrefix, Masked(c.download)));
}

INSTANTIATE_TEST_SUITE_P(Requests, LongFieldsTest, ::testing::ValuesIn(LongFieldsCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Download.

struct DownloadCase {
  const char *name;
  const char *count;  // field 4 of the first answer; null: the answer has no field 4
  std::vector<std::string> pieces;
  std::string certificate;  // what DownLoadCertificate receives
};

class DownloadTest : public CertificateTransferTest, public ::testing::WithParamInterface<DownloadCase> {};

// The first answer announces the number of pieces but carries none; each further request brings
// one. Their texts, joined in order, go to the plug-in in a single call.
TEST_P(DownloadTest, FetchesTheAnnouncedPiecesAndHandsTheirTextToThePlugin) {
  const DownloadCase &c = GetParam();
  PushDownloadPrepare();
  Push(TransferAnswer("Y", c.count));
  for (const std::string &piece : c.pieces) Push(PieceAnswer(piece));
  Push(LoginAnswer());
  const Fields request = HostRequest();

  EXPECT_EQ(Login(Join(request)), NVX_RESULT_OK);

  const auto sends = CallsOf(kOpSendFunction);
  ASSERT_EQ(sends.size(), 1 + c.pieces.size());
  const std::string first = Join(TransferBase(request, "5493"));
  const std::string further = Join(TransferBase(request, "0"));
  EXPECT_EQ(sends[0]->request, first);
  EXPECT_EQ(sends[0]->function, 5493);
  // Just the first request is logged; further ones leave only their answers. Two pieces thus give
  // one request line and three answer lines.
  std::vector<std::string> expectedLog = {ExchangeLine(kDownloadRequestPrefix, Masked(first)),
                                          ExchangeLine(kDownloadAnswerPrefix, TransferAnswer("Y", c.count))};
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sends[i + 1]->request, further);
    EXPECT_EQ(sends[i + 1]->function, 0);
    EXPECT_EQ(sends[i + 1]->hostContext, 0);
    EXPECT_EQ(sends[i + 1]->hostValue3, -2);
    expectedLog.push_back(ExchangeLine(kDownloadAnswerPrefix, PieceAnswer(c.pieces[i])));
  }
  const auto &log = CapturedLog();
  ASSERT_EQ(log.size(), 2 + expectedLog.size() + 2);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end() - 2), expectedLog);

  const auto down = PluginCalls(kPluginDownLoadCertificate);
  // The plug-in is called even when no piece was announced, then with an empty text and length 0.
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(std::string(down[0]->text), c.certificate);
  EXPECT_EQ(down[0]->length, static_cast<int>(c.certificate.size()));
  EXPECT_EQ(down[0]->messageSize, 512);
  EXPECT_EQ(PluginCount(kPluginVerifySignData), 1) << "the server's signature is checked after the download";
}

// A missing, empty, zero or negative count fetches nothing and the login goes on. " 2x" counts as
// 2: the leading blank is skipped and the tail ignored. In BeyondTheText the third piece has room
// for 2047 - 2000 = 47 characters.
INSTANTIATE_TEST_SUITE_P(
    PieceCount, DownloadTest,
    ::testing::Values(DownloadCase{"Two", "2", {"PART1-", "PART2"}, "PART1-PART2"},
                      DownloadCase{"Zero", "0", {}, ""},
                      DownloadCase{"Empty", "", {}, ""},
                      DownloadCase{"Missing", nullptr, {}, ""},
                      DownloadCase{"Negative", "-1", {}, ""},
                      DownloadCase{"WithTail", " 2x", {"A", "B"}, "AB"},
                      // The text stops at 2047 characters; what does not fit is dropped.
                      DownloadCase{"BeyondTheText",
                                   "3",
                                   {std::string(1000, 'a'), std::string(1000, 'b'), std::string(1000, 'c')},
                                   std::string(1000, 'a') + std::string(1000, 'b') + std::string(47, 'c')},
                      // A piece is read into 1023 characters.
                      DownloadCase{"LongPiece", "1", {std::string(1100, 'p')}, std::string(1023, 'p')}),
    [](const auto &info) { return std::string(info.param.name); });

// Every piece the server announces is asked for, also once the text holds its 2047 characters (the rest
// is dropped), but never more than 2047 (an empty piece adds nothing). The script holds the pieces the
// download may ask for, then the login answer: one request more takes the login answer as a piece and
// leaves the login phase to the standing transport error.
struct AnnouncedCase {
  const char *name;
  const char *count;    // field 4 of the first answer
  std::string piece;    // field 3 of every further answer
  int expectedPieces;   // further requests sent
  std::string certificate;
};

class AnnouncedPiecesTest : public CertificateTransferTest, public ::testing::WithParamInterface<AnnouncedCase> {};

TEST_P(AnnouncedPiecesTest, AreAllAskedForUpTo2047) {
  const AnnouncedCase &c = GetParam();
  TransportDouble_SetRecording(0);
  PushDownloadPrepare();
  Push(TransferAnswer("Y", c.count));
  for (int i = 0; i < c.expectedPieces; ++i) Push(PieceAnswer(c.piece));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  EXPECT_EQ(CountOf(kOpSendFunction), 1 + c.expectedPieces);
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 1);
  const auto down = PluginCalls(kPluginDownLoadCertificate);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(std::string(down[0]->text), c.certificate);
  EXPECT_EQ(down[0]->length, static_cast<int>(c.certificate.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, AnnouncedPiecesTest,
    ::testing::Values(AnnouncedCase{"FourOf1000", "4", std::string(1000, 'q'), 4, std::string(2047, 'q')},
                      AnnouncedCase{"FiveOf1023", "5", std::string(1100, 'q'), 5, std::string(2047, 'q')},
                      AnnouncedCase{"ManyOf1000StopAt2047", "100000", std::string(1000, 'q'), 2047,
                                    std::string(2047, 'q')},
                      AnnouncedCase{"EmptyPiecesStopAt2047", "100000", "", 2047, ""},
                      AnnouncedCase{"EmptyPiecesIntMax", "2147483647", "", 2047, ""},
                      AnnouncedCase{"BeyondIntClamped", "99999999999", "", 2047, ""},
                      AnnouncedCase{"OneCharacterEach", "2048", "x", 2047, std::string(2047, 'x')},
                      AnnouncedCase{"ExactlyAnnounced", "2047", "", 2047, ""},
                      AnnouncedCase{"OneLessThanTheBound", "2046", "x", 2046, std::string(2046, 'x')}),
    [](const auto &info) { return std::string(info.param.name); });

// The answer without field 3 still counts as one of the three announced pieces. The text must be
// "AC": the previous piece is not added again, and the download does not end early.
TEST_F(CertificateTransferTest, AFurtherAnswerWithoutField3AddsNothing) {
  PushDownloadPrepare();
  Push(TransferAnswer("Y", "3"));
  Push(PieceAnswer("A"));
  Push("P0|P1|P2|");
  Push(PieceAnswer("C"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);
  const auto down = PluginCalls(kPluginDownLoadCertificate);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_STREQ(down[0]->text, "AC");
}

// The status is judged before the count, so the announced two pieces are not requested. This
// refusal returns NVX_RESULT_REFUSED, while a refused upload piece returns NVX_RESULT_FAILED.
TEST_F(CertificateTransferTest, ARefusedFirstDownloadAnswerEndsTheConnectionOnce) {
  PushDownloadPrepare();
  Push(TransferAnswer("N", "2"));

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_REFUSED);

  EXPECT_EQ(CountOf(kOpSendFunction), 1);
  EXPECT_EQ(Closes(), 1);
  EXPECT_EQ(Call(Calls() - 1).operation, kOpCloseConnection);
  EXPECT_EQ(Call(Calls() - 1).cid, kCid);
  EXPECT_EQ(std::string(response), TransferAnswer("N", "2"));
  EXPECT_EQ(PluginCount(kPluginDownLoadCertificate), 0);
}

TEST_F(CertificateTransferTest, ADownloadTransportErrorOnAFurtherPieceGivesTheTransportsText) {
  TransportDouble_SetErrorText("timed out");
  PushDownloadPrepare();
  Push(TransferAnswer("Y", "2"));
  Push(PieceAnswer("A"));
  TransportDouble_Push(9, "");

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_COMM);

  EXPECT_STREQ(response, "timed out");
  EXPECT_EQ(LastLogLine(), ExchangeLine(kDownloadCommErrorPrefix, "timed out"));
  EXPECT_EQ(Closes(), 0);
  // The piece already received is discarded; the plug-in never gets a partial certificate.
  EXPECT_EQ(PluginCount(kPluginDownLoadCertificate), 0);
}

TEST_F(CertificateTransferTest, AFirstDownloadTransportErrorIsLoggedAfterTheRequest) {
  TransportDouble_SetErrorText("no route");
  PushDownloadPrepare();
  TransportDouble_Push(3, "");
  const Fields request = HostRequest();

  EXPECT_EQ(Login(Join(request)), NVX_RESULT_COMM);

  const auto &log = CapturedLog();
  // Two lines precede the transfer, then come the request and the error; no answer line is written
  // for a failed call.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2], ExchangeLine(kDownloadRequestPrefix, Masked(Join(TransferBase(request, "5493")))));
  EXPECT_EQ(log[3], ExchangeLine(kDownloadCommErrorPrefix, "no route"));
}

TEST_F(CertificateTransferTest, ARefusedDownloadedCertificateFails) {
  ScriptPlugin(kPluginDownLoadCertificate, 0, 0, nullptr, "bad chain");
  PushDownloadPrepare();
  Push(TransferAnswer("Y", "1"));
  Push(PieceAnswer("CERT"));

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);
  EXPECT_STREQ(response, Message(kDownloadFailed, "bad chain").c_str());
  // The signature check follows the installation of the downloaded certificate, so a refusal by
  // the plug-in ends the login before it.
  EXPECT_EQ(PluginCount(kPluginVerifySignData), 0);
  EXPECT_EQ(Closes(), 1);
}

// In mode "2" field 7 goes out empty, yet the log shows "******" as it does for a real password,
// so the log does not tell the two modes apart.
TEST_F(CertificateTransferTest, InTheCodeModeTheRecordsCarryNoPasswordAndAreLoggedMasked) {
  ScriptPlugin(kPluginEnvelope, 2, 1, "12345678PAYLOAD");
  PushDownloadPrepare("2");
  // A count of "0" limits the transfer to the first request, the one record compared below.
  Push(TransferAnswer("Y", "0"));
  Push(LoginAnswer());
  const Fields request = HostRequest();

  EXPECT_EQ(Login(Join(request)), NVX_RESULT_OK);

  const auto sends = CallsOf(kOpSendFunction);
  ASSERT_EQ(sends.size(), 1u);
  const std::string sent = Join(With(TransferBase(request, "5493"), {{7, ""}}));
  EXPECT_EQ(sends[0]->request, sent);
  EXPECT_EQ(CapturedLog()[2], ExchangeLine(kDownloadRequestPrefix, Masked(sent)));
}

}  // namespace
}  // namespace nvx::test::cert
