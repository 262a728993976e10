// Against a sloppy or hostile transport: one that returns 0 and writes nothing, one that leaves what the
// host's buffer held behind its own answer, one that fills the buffer to its last byte with no NUL, and
// a GetErrorText that writes nothing or no NUL. The engine clears the whole response before every send
// and before GetErrorText, so an answer already read (an accepted one above all) is never read again as
// the answer of a later send; and it reads a full buffer to its last byte and no further.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "certificate_test_fixture.h"
#include "login_fixture.h"

namespace nvx::test {
namespace {

bool AllZero(const char *buffer, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (buffer[i] != '\0') return false;
  }
  return true;
}

// The two ways a send can leave an earlier answer readable if the engine did not clear the buffer: it
// writes nothing, or it writes a short refusal with no NUL behind it.
struct StaleCase {
  const char *name;
  int shape;
  const char *answer;  // what the misbehaving send writes
};

const std::vector<StaleCase> &StaleCases() {
  static const std::vector<StaleCase> cases = {{"WritesNothing", kShapeWritesNothing, ""},
                                               {"ShortAnswerWithoutNul", kShapeNoTerminator, "N"}};
  return cases;
}

std::string StaleCaseName(const ::testing::TestParamInfo<StaleCase> &info) { return info.param.name; }

// --- Function 5001 of the code and SMS methods.

class StaleLoginTest : public LoginFixture, public ::testing::WithParamInterface<StaleCase> {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    TransportDouble_SetResponseCapacity(static_cast<int>(sizeof response));
  }
  void PushMisbehaving() { TransportDouble_PushShaped(0, GetParam().answer, GetParam().shape); }
};

TEST_P(StaleLoginTest, APreLoginAfterAnAcceptedOneIsRefused) {
  TransportDouble_Push(0, Answer("Y").c_str());
  PushMisbehaving();
  ASSERT_EQ(PreLogin(kSmsPolicy, Join(HostRequest())), NVX_RESULT_OK);

  EXPECT_EQ(PreLogin(kSmsPolicy, Join(HostRequest())), NVX_RESULT_REFUSED);
  EXPECT_EQ(std::string(response), GetParam().answer);
}

TEST_P(StaleLoginTest, ALoginAfterAnAcceptedOneIsRefused) {
  TransportDouble_Push(0, Answer("Y").c_str());
  PushMisbehaving();
  ASSERT_EQ(Login(kCodePolicy, Join(HostRequest())), NVX_RESULT_OK);

  EXPECT_EQ(Login(kCodePolicy, Join(HostRequest())), NVX_RESULT_REFUSED);
  EXPECT_EQ(std::string(response), GetParam().answer);
  EXPECT_EQ(Closes(), 1);
}

TEST_P(StaleLoginTest, AReLoginAfterAnAcceptedLoginIsRefused) {
  TransportDouble_Push(0, Answer("Y").c_str());
  PushMisbehaving();
  ASSERT_EQ(Login(kSmsPolicy, Join(HostRequest())), NVX_RESULT_OK);

  EXPECT_EQ(ReLogin(Join(HostRequest())), NVX_RESULT_REFUSED);
  EXPECT_EQ(std::string(response), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Sends, StaleLoginTest, ::testing::ValuesIn(StaleCases()), StaleCaseName);

// A failed send: what the transport or an earlier answer left in the buffer is gone before GetErrorText,
// whatever GetErrorText writes.
struct ErrorTextCase {
  const char *name;
  int sendShape;       // the failing send
  int errorTextShape;  // GetErrorText
  std::string expected;
};

class ErrorTextTest : public LoginFixture, public ::testing::WithParamInterface<ErrorTextCase> {};

TEST_P(ErrorTextTest, AFailedSendLeavesOnlyTheTransportsText) {
  const ErrorTextCase &c = GetParam();
  TransportDouble_SetResponseCapacity(static_cast<int>(sizeof response));
  TransportDouble_SetErrorText("down");
  TransportDouble_SetErrorTextShape(c.errorTextShape);
  TransportDouble_Push(0, Answer("Y").c_str());
  TransportDouble_PushShaped(7, Answer("Y", "STALE").c_str(), c.sendShape);
  ASSERT_EQ(Login(kSmsPolicy, Join(HostRequest())), NVX_RESULT_OK);

  EXPECT_EQ(ReLogin(Join(HostRequest())), NVX_RESULT_COMM);

  EXPECT_EQ(std::string(response), c.expected);
  EXPECT_TRUE(AllZero(response + c.expected.size(), sizeof response - c.expected.size()));
  ASSERT_FALSE(CapturedLog().empty());
  EXPECT_EQ(CapturedLog().back().substr(CapturedLog().back().find("):") + 2), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ErrorTextTest,
    ::testing::Values(ErrorTextCase{"NothingAfterNothing", kShapeWritesNothing, kShapeWritesNothing, ""},
                      ErrorTextCase{"NothingAfterAWrittenAnswer", kShapeWritesOnError, kShapeWritesNothing, ""},
                      ErrorTextCase{"NoNulAfterAWrittenAnswer", kShapeWritesOnError, kShapeNoTerminator, "down"},
                      ErrorTextCase{"NoNulAfterNothing", kShapeWritesNothing, kShapeNoTerminator, "down"}),
    [](const auto &info) { return std::string(info.param.name); });

// An answer that fills the host's buffer to its last byte, with no NUL: read to that byte, no further.
class FullBufferTest : public LoginFixture {
 protected:
  // The host's buffer is the first size bytes of region; the bytes put after it would change what is
  // read if the engine read on.
  void Prepare(const std::string &answer, const char *after) {
    size = static_cast<int>(answer.size());
    std::memset(region, 0, sizeof region);
    std::memcpy(region + size, after, std::strlen(after));
    TransportDouble_SetResponseCapacity(size);
    TransportDouble_PushShaped(0, answer.c_str(), kShapeNoTerminator);
  }
  int LoginInto(int policy) {
    return NVX_Login(1234, 11, 12, 13, 14, Join(HostRequest()).c_str(), "123456", policy, region, size, 15, 16);
  }
  std::string After(size_t n) const { return std::string(region + size, n); }
  int size = 0;
  char region[512];
};

TEST_F(FullBufferTest, AStatusInTheLastByteIsAcceptedAsItStands) {
  Prepare("R0|R1|R2|Y", "ES|");  // read on, field 3 would be "YES"

  EXPECT_EQ(LoginInto(kCodePolicy), NVX_RESULT_OK);

  EXPECT_EQ(After(3), "ES|") << "nothing is written after the host's buffer";
  ASSERT_FALSE(CapturedLog().empty());
  EXPECT_EQ(CapturedLog().back(), "[NVX][5001-2]\xd3\xa6\xb4\xf0(CID=1234):R0|R1|R2|Y");
}

TEST_F(FullBufferTest, ATokenInTheLastBytesIsKeptWithoutWhatFollows) {
  Prepare(Join(With(Numbered(39), {{3, "Y"}})) + "TK", "GG|");  // read on, the token would be "TKGG"

  ASSERT_EQ(LoginInto(kSmsPolicy), NVX_RESULT_OK);
  TransportDouble_Push(0, Answer("Y").c_str());
  ASSERT_EQ(NVX_ReLogin(31, Join(HostRequest()).c_str(), region, size, 35, 36), NVX_RESULT_OK);

  ASSERT_EQ(Calls(), 2);
  EXPECT_EQ(FieldOf(Call(1).request, 22), "TK");
}

}  // namespace

// --- The certificate method: phases 1 and 2 of one login, and the transfers' pieces.
namespace cert {
namespace {

// A prepare answer of the certificate login without code.
Prepare Mode1() {
  Prepare p;
  p.mode = "1";
  return p;
}

class StaleCertificateTest : public CertificateFixture, public ::testing::WithParamInterface<StaleCase> {
 protected:
  void SetUp() override {
    CertificateFixture::SetUp();
    TransportDouble_SetResponseCapacity(static_cast<int>(sizeof response));
  }
  static void PushMisbehaving() { TransportDouble_PushShaped(0, GetParam().answer, GetParam().shape); }
};

TEST_P(StaleCertificateTest, TheLoginPhaseDoesNotReadThePrepareAnswer) {
  PushPrepare(Mode1());
  PushMisbehaving();

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_REFUSED);
  EXPECT_EQ(std::string(response), GetParam().answer);
}

TEST_P(StaleCertificateTest, AnUploadPieceDoesNotReadTheLastPiecesAnswer) {
  ScriptPlugin(kPluginUpTransCertificate, 0, 1, std::string(300, 'c').c_str());
  Prepare p = Mode1();
  p.clientStatus = "0";
  PushPrepare(p);
  Push(TransferAnswer("Y"));
  PushMisbehaving();
  Push(TransferAnswer("Y"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);
  EXPECT_EQ(CountOf(kOpSendFunction), 2) << "the second piece is refused, no third is sent";
  EXPECT_EQ(std::string(response), GetParam().answer);
}

class StaleDownloadTest : public StaleCertificateTest {
 protected:
  void PushDownloadPrepare() {
    ScriptPlugin(kPluginCheckServiceCertValid, 0, 0, nullptr);
    Prepare p = Mode1();
    p.serverStatus = "SRV,1";
    PushPrepare(p);
  }
};

TEST_P(StaleDownloadTest, TheFirstAnswerIsNotThePrepareAnswer) {
  PushDownloadPrepare();
  PushMisbehaving();

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_REFUSED);
  EXPECT_EQ(CountOf(kOpSendFunction), 1);
  EXPECT_EQ(PluginCount(kPluginDownLoadCertificate), 0);
}

TEST_P(StaleDownloadTest, AFurtherPieceIsNotTheLastPieceAgain) {
  PushDownloadPrepare();
  Push(TransferAnswer("Y", "2"));
  Push(PieceAnswer("AAAA"));
  PushMisbehaving();
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);
  const auto down = PluginCalls(kPluginDownLoadCertificate);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_STREQ(down[0]->text, "AAAA") << "the second piece adds nothing";
}

INSTANTIATE_TEST_SUITE_P(Sends, StaleCertificateTest, ::testing::ValuesIn(StaleCases()), StaleCaseName);
INSTANTIATE_TEST_SUITE_P(Sends, StaleDownloadTest, ::testing::ValuesIn(StaleCases()), StaleCaseName);

// A transfer send that fails after writing an answer, then a GetErrorText that writes nothing: the
// host's buffer holds nothing of the answer.
enum Transfer { kUploadPiece, kFirstDownload, kDownloadPiece };

class TransferErrorTest : public CertificateFixture {};

TEST_F(TransferErrorTest, AFailedTransferSendLeavesNoAnswerBehindTheErrorText) {
  for (Transfer transfer : {kUploadPiece, kFirstDownload, kDownloadPiece}) {
    SCOPED_TRACE(transfer);
    TransportDouble_Reset();
    TransportDouble_SetResponseCapacity(static_cast<int>(sizeof response));
    TransportDouble_SetErrorTextShape(kShapeWritesNothing);
    std::memset(response, 0, sizeof response);
    Prepare p = Mode1();
    if (transfer == kUploadPiece) {
      ScriptPlugin(kPluginUpTransCertificate, 0, 1, std::string(300, 'c').c_str());
      p.clientStatus = "0";
      PushPrepare(p);
      Push(TransferAnswer("Y"));
    } else {
      ScriptPlugin(kPluginUpTransCertificate, 0, 1, "CERTTEXT");
      ScriptPlugin(kPluginCheckServiceCertValid, 0, 0, nullptr);
      PushPrepare(p);
      if (transfer == kDownloadPiece) Push(TransferAnswer("Y", "2"));
    }
    TransportDouble_PushShaped(7, TransferAnswer("Y", "2").c_str(), kShapeWritesOnError);

    EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_COMM);
    EXPECT_TRUE(AllZero(response, sizeof response)) << response;
  }
}

}  // namespace
}  // namespace cert
}  // namespace nvx::test
