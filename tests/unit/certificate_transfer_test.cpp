// Certificate upload (function 5492) and download (function 5493) in pieces, run by the full certificate
// login: the transfer records sent and logged, the piece rules, refusals, transport errors, the bounds
// of the 129-byte fields, the 255-character record and the 2047-character certificate text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificate_test_fixture.h"

namespace nvx::test::cert {
namespace {

// Fields 0 to 9 of a transfer record made from request: its fields 0 to 7, the supplier id and appId.
Fields TransferBase(const Fields &request, const std::string &function) {
  Fields fields(request.begin(), request.begin() + 8);
  return With(fields, {{3, function}, {8, "1"}, {9, kAppId}});
}

// A certificate text whose every piece differs.
std::string Certificate(int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>('a' + (i / 128) % 26);
  return text;
}

class CertificateTransferTest : public CertificateFixture {
 protected:
  // A prepare answer in mode 1 that asks for an upload (field 35 "0") and names a valid server
  // certificate, or names the client certificate and offers a download of an invalid server one.
  static void PushUploadPrepare() {
    Prepare p;
    p.mode = "1";
    p.clientStatus = "0";
    PushPrepare(p);
  }
  void PushDownloadPrepare(const char *mode = "1") {
    ScriptPlugin(kPluginCheckServiceCertValid, 0, 0, nullptr);
    Prepare p;
    p.mode = mode;
    p.clientStatus = "735";
    p.serverStatus = "SRV,1";
    PushPrepare(p);
  }
};

// --- Upload.

struct UploadCase {
  const char *name;
  int length;
  std::vector<std::string> pieces;
};

class UploadTest : public CertificateTransferTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadTest, SendsThePiecesInOrderAndLogsEachMasked) {
  const UploadCase &c = GetParam();
  const std::string certificate = Certificate(c.length);
  ScriptPlugin(kPluginUpTransCertificate, 0, 1, certificate.c_str());
  PushUploadPrepare();
  for (size_t i = 0; i < c.pieces.size(); ++i) Push(TransferAnswer("Y"));
  Push(LoginAnswer());
  const Fields request = HostRequest();

  EXPECT_EQ(Login(Join(request)), NVX_RESULT_OK);

  const auto sends = CallsOf(kOpSendFunction);
  ASSERT_EQ(sends.size(), c.pieces.size());
  std::vector<std::string> expectedLog;
  const std::string count = std::to_string(c.pieces.size());
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string record =
        Join(With(TransferBase(request, "5492"), {{10, count}, {11, std::to_string(i + 1)}, {12, c.pieces[i]}}));
    EXPECT_EQ(sends[i]->request, record);
    EXPECT_EQ(FieldOf(sends[i]->request, 7), kPassword) << "the record sent carries the password";
    EXPECT_EQ(sends[i]->function, 5492);
    EXPECT_EQ(sends[i]->cid, kCid);
    EXPECT_EQ(sends[i]->hostContext, 0);
    EXPECT_EQ(sends[i]->hostValue3, -2);
    expectedLog.push_back(ExchangeLine(kUploadRequestPrefix, Masked(record)));
    expectedLog.push_back(ExchangeLine(kUploadAnswerPrefix, TransferAnswer("Y")));
  }
  const auto &log = CapturedLog();
  ASSERT_EQ(log.size(), 2 + expectedLog.size() + 2);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end() - 2), expectedLog);
  const auto up = PluginCalls(kPluginUpTransCertificate);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0]->size, 2048);
  EXPECT_EQ(up[0]->outCleared, 1);
  EXPECT_EQ(up[0]->messageSize, 512);
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 1) << "the login goes on";
}

std::vector<std::string> Pieces(const std::string &text) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < text.size(); at += 128) pieces.push_back(text.substr(at, 128));
  return pieces;
}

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

TEST_F(CertificateTransferTest, ARefusedSecondPieceStopsWithTheServersAnswer) {
  ScriptPlugin(kPluginUpTransCertificate, 0, 1, Certificate(300).c_str());
  PushUploadPrepare();
  Push(TransferAnswer("Y"));
  Push(TransferAnswer("N"));
  Push(TransferAnswer("Y"));

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);

  EXPECT_EQ(CountOf(kOpSendFunction), 2) << "no third piece";
  EXPECT_EQ(std::string(response), TransferAnswer("N")) << "no message of the engine";
  EXPECT_EQ(CapturedLog().back(), ExchangeLine(kUploadAnswerPrefix, TransferAnswer("N")));
  EXPECT_EQ(Closes(), 1);
  EXPECT_EQ(PluginCount(kPluginCheckServiceCertValid), 0);
}

TEST_F(CertificateTransferTest, AnUploadTransportErrorGivesTheTransportsText) {
  TransportDouble_SetErrorText("line down");
  PushUploadPrepare();
  TransportDouble_Push(7, "");

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_COMM);

  EXPECT_STREQ(response, "line down");
  const auto errors = CallsOf(kOpGetErrorText);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->code, 7);
  EXPECT_EQ(errors[0]->responseSize, static_cast<int>(sizeof response));
  EXPECT_EQ(CapturedLog().back(), ExchangeLine(kUploadCommErrorPrefix, "line down"));
  EXPECT_EQ(Closes(), 0);
}

TEST_F(CertificateTransferTest, ARefusedCertificateExportFailsBeforeAnyTransfer) {
  ScriptPlugin(kPluginUpTransCertificate, 0, 0, nullptr, "no certificate");
  PushUploadPrepare();

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);
  EXPECT_STREQ(response, Message(kUploadFailed, "no certificate").c_str());
  EXPECT_EQ(CountOf(kOpSendFunction), 0);
  EXPECT_EQ(Closes(), 1);
}

TEST_F(CertificateTransferTest, UploadFieldsAreCutTo128Characters) {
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

// --- Download.

struct DownloadCase {
  const char *name;
  const char *count;  // field 4 of the first answer; null: the answer has no field 4
  std::vector<std::string> pieces;
  std::string certificate;  // what DownLoadCertificate receives
};

class DownloadTest : public CertificateTransferTest, public ::testing::WithParamInterface<DownloadCase> {};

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
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(std::string(down[0]->text), c.certificate);
  EXPECT_EQ(down[0]->length, static_cast<int>(c.certificate.size()));
  EXPECT_EQ(down[0]->messageSize, 512);
  EXPECT_EQ(PluginCount(kPluginVerifySignData), 1) << "the server's signature is checked after the download";
}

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
  EXPECT_EQ(CapturedLog().back(), ExchangeLine(kDownloadCommErrorPrefix, "timed out"));
  EXPECT_EQ(Closes(), 0);
  EXPECT_EQ(PluginCount(kPluginDownLoadCertificate), 0);
}

TEST_F(CertificateTransferTest, AFirstDownloadTransportErrorIsLoggedAfterTheRequest) {
  TransportDouble_SetErrorText("no route");
  PushDownloadPrepare();
  TransportDouble_Push(3, "");
  const Fields request = HostRequest();

  EXPECT_EQ(Login(Join(request)), NVX_RESULT_COMM);

  const auto &log = CapturedLog();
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
  EXPECT_EQ(PluginCount(kPluginVerifySignData), 0);
  EXPECT_EQ(Closes(), 1);
}

TEST_F(CertificateTransferTest, TheDownloadRecordKeepsWhatFitsIn255Characters) {
  const Fields request = With(HostRequest(), {{2, std::string(240, 'x')}});
  PushDownloadPrepare();
  Push(TransferAnswer("Y", "1"));
  Push(PieceAnswer("CERT"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(request)), NVX_RESULT_OK);

  const auto sends = CallsOf(kOpSendFunction);
  ASSERT_EQ(sends.size(), 2u);
  const std::string first = "R0|R1|" + std::string(240, 'x') + "|5493|R4|";
  EXPECT_EQ(first.size(), 255u);
  EXPECT_EQ(sends[0]->request, first) << "fields 5 to 9 no longer fit";
  EXPECT_EQ(sends[1]->request, "R0|R1|" + std::string(240, 'x') + "|0|R4|");
  EXPECT_EQ(CapturedLog()[2], ExchangeLine(kDownloadRequestPrefix, Masked(first)));
}

TEST_F(CertificateTransferTest, InTheCodeModeTheRecordsCarryNoPasswordAndAreLoggedMasked) {
  ScriptPlugin(kPluginEnvelope, 2, 1, "12345678PAYLOAD");
  PushDownloadPrepare("2");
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
