// The call boundary of the plug-in and the crypto library, seen through NVX_Login: a plug-in that fills
// a message or output buffer to its last byte with no NUL, reports a size beyond its buffer or answers
// 0x100 (low byte 0) as its truth value; a crypto library that does the same; null pointers of the host;
// and plug-in texts that the request records cannot carry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "certificate_test_fixture.h"

namespace nvx::test::cert {
namespace {

constexpr int kFalseByLowByte = 0x100;  // not 0, but its low byte is
constexpr int kErrorDetailBytes = 511;  // what the 512-byte errorDetail can hold

// An answer that fills the scripted buffers to their last byte.
PluginAnswer Filling(int result, bool fillOut, bool fillError, const char *out = "") {
  PluginAnswer answer = AnswerOf(result, out);
  answer.fillOut = fillOut;
  answer.fillError = fillError;
  return answer;
}

void Script(int entry, int kind, const PluginAnswer &answer) {
  PluginDouble_SetAnswerFull(kAppId, entry, kind, &answer);
}

class PluginBoundaryTest : public CertificateFixture {};

// --- Every failing step reports the plug-in's whole message buffer, and no byte beyond it.

struct FullMessageCase {
  const char *name;
  int entry;
  int kind;
  int result;            // what the failing entry point answers
  const char *mode;      // answer field 40
  const char *client;    // answer field 35
  const char *server;    // answer field 34
  bool proofByChallenge; // answer field 31 is the right challenge answer
  bool download;         // the server certificate is invalid and downloaded
  const char *prefix;    // the step's message; null: the supplier's name
};

class FullMessageTest : public PluginBoundaryTest, public ::testing::WithParamInterface<FullMessageCase> {};

TEST_P(FullMessageTest, TheMessageHoldsTheBuffersFirst511Bytes) {
  const FullMessageCase &c = GetParam();
  if (c.download) ScriptPlugin(kPluginCheckServiceCertValid, 0, 0, nullptr);
  Script(c.entry, c.kind, Filling(c.result, false, true));
  Prepare p;
  p.mode = c.mode;
  p.clientStatus = c.client;
  p.serverStatus = c.server;
  if (c.proofByChallenge) p.signature = kChallengePem;
  PushPrepare(p);
  if (std::string(c.client) == "0") Push(TransferAnswer("Y"));
  if (c.download) {
    Push(TransferAnswer("Y", "1"));
    Push(PieceAnswer("SERVERCERT"));
  }
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);

  const std::string prefix = c.prefix != nullptr ? c.prefix : "CertA";
  EXPECT_EQ(std::string(response), prefix + ":" + std::string(kErrorDetailBytes, 'E'));
  ASSERT_FALSE(CapturedLog().empty());
  EXPECT_EQ(LastLogLine(), ("[NVX]" + std::string(response)).substr(0, 511));
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 0) << "no login phase";
  EXPECT_EQ(Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FullMessageTest,
    ::testing::Values(
        FullMessageCase{"Activation", kPluginInitializeSession, 0, 0, "1", "735", "SRV,1", false, false, nullptr},
        FullMessageCase{"CertDetail", kPluginGetcustCertDetail, 1, 0, "1", "735", "SRV,1", false, false,
                        kSupplierCallFailed},
        FullMessageCase{"ChallengeKey", kPluginGetcustCertDetail, 2, 0, "0", "735", "SRV,1", true, false,
                        kChallengeAnswerWrong},
        FullMessageCase{"ServerCertificate", kPluginCheckServiceCertValid, 0, 0, "1", "735", "SRV,0", false, false,
                        kClientLacksServerCert},
        FullMessageCase{"ServerSignature", kPluginVerifySignData, 0, 0, "1", "735", "SRV,1", false, false,
                        kServerSignatureWrong},
        FullMessageCase{"Sign", kPluginSignData, 0, 0, "1", "735", "SRV,1", false, false, kSignFailed},
        FullMessageCase{"Seal", kPluginEnvelope, 1, 0, "2", "735", "SRV,1", false, false, kSealFailed},
        FullMessageCase{"Upload", kPluginUpTransCertificate, 0, 0, "1", "0", "SRV,1", false, false, kUploadFailed},
        FullMessageCase{"Download", kPluginDownLoadCertificate, 0, 0, "1", "735", "SRV,1", false, true,
                        kDownloadFailed},
        // The same steps with a truth value whose low byte alone is 0.
        FullMessageCase{"ActivationLowByte", kPluginInitializeSession, 0, kFalseByLowByte, "1", "735", "SRV,1",
                        false, false, nullptr},
        FullMessageCase{"CertDetailLowByte", kPluginGetcustCertDetail, 1, kFalseByLowByte, "1", "735", "SRV,1",
                        false, false, kSupplierCallFailed},
        FullMessageCase{"ChallengeKeyLowByte", kPluginGetcustCertDetail, 2, kFalseByLowByte, "0", "735", "SRV,1",
                        true, false, kChallengeAnswerWrong},
        FullMessageCase{"ServerSignatureLowByte", kPluginVerifySignData, 0, kFalseByLowByte, "1", "735", "SRV,1",
                        false, false, kServerSignatureWrong},
        FullMessageCase{"SignLowByte", kPluginSignData, 0, kFalseByLowByte, "1", "735", "SRV,1", false, false,
                        kSignFailed},
        FullMessageCase{"SealLowByte", kPluginEnvelope, 1, kFalseByLowByte, "2", "735", "SRV,1", false, false,
                        kSealFailed},
        FullMessageCase{"UploadLowByte", kPluginUpTransCertificate, 0, kFalseByLowByte, "1", "0", "SRV,1", false,
                        false, kUploadFailed},
        FullMessageCase{"DownloadLowByte", kPluginDownLoadCertificate, 0, kFalseByLowByte, "1", "735", "SRV,1",
                        false, true, kDownloadFailed}),
    [](const auto &info) { return std::string(info.param.name); });

// The server-certificate check counts its whole int: 0x100 is valid, -0x100 is not.
TEST_F(PluginBoundaryTest, TheServerCertificateCheckCountsItsWholeResult) {
  for (const int result : {kFalseByLowByte, -kFalseByLowByte}) {
    SCOPED_TRACE(result);
    TransportDouble_Reset();
    ScriptPlugin(kPluginCheckServiceCertValid, 0, result, nullptr);
    Prepare p;
    p.mode = "1";
    p.serverStatus = "SRV,0";
    PushPrepare(p);
    Push(LoginAnswer());

    EXPECT_EQ(Login(Join(HostRequest())), result > 0 ? NVX_RESULT_OK : NVX_RESULT_FAILED);
    if (result <= 0) {
      EXPECT_STREQ(response, Message(kClientLacksServerCert).c_str());
    }
  }
}

// The hook's failed opening reports the whole buffer too (the message stands in response, since the
// transport writes the answer before it calls the hook).
TEST_F(PluginBoundaryTest, AFailedOpeningReportsTheBuffersFirst511Bytes) {
  Script(kPluginEnvelope, 2, Filling(0, false, true));
  PushPrepare(Prepare());
  Push(LoginAnswer());

  Login(Join(HostRequest()));

  const std::string detail(kErrorDetailBytes, 'E');
  EXPECT_EQ(std::string(response), Message(kOpenFailed, detail));
  bool reported = false;
  for (const std::string &line : CapturedLog()) {
    if (line == ("[NVX]" + Message(kOpenFailed, detail)).substr(0, 511)) reported = true;
  }
  EXPECT_TRUE(reported) << "the failed opening is logged with the whole detail, cut only by the line";
}

// --- Outputs filled to their last byte are read within their buffers.

TEST_F(PluginBoundaryTest, TheCertificateDetailsAreReadWithinTheirBuffer) {
  Script(kPluginGetcustCertDetail, 1, Filling(1, true, false, "D"));
  Prepare p;
  p.mode = "1";
  PushPrepare(p);
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  EXPECT_EQ(FieldOf(PrepareRequest(), 17), std::string(127, 'D'));
  EXPECT_EQ(std::string(TheEngine().context.custCertDetail), std::string(127, 'D'));
}

TEST_F(PluginBoundaryTest, TheChallengeKeyIsReadWithinItsBuffer) {
  Script(kPluginGetcustCertDetail, 2, Filling(1, true, false, "K"));
  Prepare p;
  p.mode = "0";
  p.signature = kChallengePem;
  PushPrepare(p);
  Push(LoginAnswer());

  Login(Join(HostRequest()));

  EXPECT_EQ(std::string(CryptoDouble_Calls()->decryptKey), std::string(63, 'K'));
}

// --- A signature or sealed envelope that did not fit its buffer, or whose signature record would not
// hold it whole, fails its step; nothing is sent.

constexpr int kWrittenLength = -1;  // the plug-in reports the length it wrote

struct SignFitCase {
  const char *name;
  int entry;             // kPluginSignData or kPluginEnvelope (kind 1)
  const char *mode;      // answer field 40
  std::string text;      // what the plug-in writes
  bool fill;             // it fills the buffer to its last byte, no NUL
  int reportedSize;      // what it leaves in *outSize
  const char *prefix;    // null: the text fits and the login goes on
  const char *detail;
};

void PrintTo(const SignFitCase &c, std::ostream *out) { *out << c.name; }

PluginAnswer Shaped(const SignFitCase &c) {
  PluginAnswer answer = AnswerOf(1, c.text.c_str());
  answer.fillOut = c.fill;
  answer.hasReportedSize = c.reportedSize != kWrittenLength;
  answer.reportedSize = c.reportedSize;
  return answer;
}

class SignFitTest : public PluginBoundaryTest, public ::testing::WithParamInterface<SignFitCase> {};

TEST_P(SignFitTest, ATextThatDoesNotFitFailsItsStep) {
  const SignFitCase &c = GetParam();
  Script(c.entry, c.entry == kPluginEnvelope ? 1 : 0, Shaped(c));
  Prepare p;
  p.mode = c.mode;
  PushPrepare(p);
  Push(LoginAnswer());

  const int result = Login(Join(HostRequest()));

  if (c.prefix == nullptr) {
    EXPECT_EQ(result, NVX_RESULT_OK) << response;
    EXPECT_EQ(CountOf(kOpSendFunctionHooked), 1) << "the login phase is sent";
    return;
  }
  EXPECT_EQ(result, NVX_RESULT_FAILED);
  EXPECT_EQ(std::string(response), Message(c.prefix, c.detail));
  ASSERT_FALSE(CapturedLog().empty());
  EXPECT_EQ(LastLogLine(), "[NVX]" + std::string(response));
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 0) << "no login phase";
  EXPECT_EQ(Closes(), 1);
  if (c.prefix == kSignFailed) {
    EXPECT_EQ(PluginCount(kPluginEnvelope), 0) << "nothing sealed after a refused signature";
  }
}

// Outside the code mode the record is signature##2##: a signature holds at most 1018 characters. In it,
// signature#envelope#2#8#: a signature "SIG" leaves room for an envelope of 1014. The request, which
// carries the host's fields beside the record, leaves less (see RequestRoomTest).
INSTANTIATE_TEST_SUITE_P(
    Shapes, SignFitTest,
    ::testing::Values(
        SignFitCase{"Signature1022", kPluginSignData, "1", std::string(1022, 'S'), false, kWrittenLength,
                    kSignFailed, kSignatureTooLong},
        SignFitCase{"Signature1023", kPluginSignData, "1", std::string(1023, 'S'), false, kWrittenLength,
                    kSignFailed, kSignatureTooLong},
        SignFitCase{"SignatureFillsItsBuffer", kPluginSignData, "1", "S", true, kWrittenLength, kSignFailed,
                    kSignatureBeyondBuffer},
        SignFitCase{"SignatureFillsItsBufferReportingLess", kPluginSignData, "1", "S", true, 10, kSignFailed,
                    kSignatureBeyondBuffer},
        // The size a plug-in writes back is not read: a short signature fits whatever it says.
        SignFitCase{"SignatureReportingOneByteBeyondFits", kPluginSignData, "1", "SIG", false, 1025, nullptr,
                    nullptr},
        SignFitCase{"SignatureReportingFarBeyondFits", kPluginSignData, "1", "SIG", false, 1 << 30, nullptr,
                    nullptr},
        SignFitCase{"SignatureOneTooLongForItsRecord", kPluginSignData, "1", std::string(1019, 'S'), false,
                    kWrittenLength, kSignFailed, kSignatureTooLong},

        SignFitCase{"SignatureSizeLeftAsGiven", kPluginSignData, "1", "SIG", false, 1024, nullptr, nullptr},
        SignFitCase{"SignatureTooLongForTheCodeModesRecord", kPluginSignData, "2", std::string(1018, 'S'), false,
                    kWrittenLength, kSignFailed, kSignatureTooLong},
        SignFitCase{"Envelope1022", kPluginEnvelope, "2", std::string(1022, 'V'), false, kWrittenLength,
                    kSealFailed, kEnvelopeTooLong},
        SignFitCase{"Envelope1023", kPluginEnvelope, "2", std::string(1023, 'V'), false, kWrittenLength,
                    kSealFailed, kEnvelopeTooLong},
        SignFitCase{"EnvelopeFillsItsBuffer", kPluginEnvelope, "2", "V", true, kWrittenLength, kSealFailed,
                    kEnvelopeBeyondBuffer},
        SignFitCase{"EnvelopeReportingOneByteBeyondFits", kPluginEnvelope, "2", "ENV", false, 1025, nullptr,
                    nullptr},
        SignFitCase{"EnvelopeOneTooLongForTheRecord", kPluginEnvelope, "2", std::string(1015, 'V'), false,
                    kWrittenLength, kSealFailed, kEnvelopeTooLong},

        SignFitCase{"EnvelopeSizeLeftAsGiven", kPluginEnvelope, "2", "ENV", false, 1024, nullptr, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// A certificate request goes out only with its fields 0 to 22 whole (the host's, and the engine's own
// among them); the host's fields after 22 may be cut, as every field write cuts at 1023 characters.
// HostRequest() has 25 fields R0 to R24 (password pw7); the prepare answer names the client certificate
// 735, so the descriptor in field 22 is C1,735,,#77 (11 characters), and SignData's number is 7. In the
// login phase of mode 1, fields 0 to 17 take 53 characters with their delimiters and fields 19 to 21
// ("7", R20, certa) 12: the signature record signature##2## (a signature and 5) may hold
// 1023 - 53 - 1 - 12 - 11 = 946, so a signature of 941 ends field 22 at the request's last character
// (fields 23 and 24 lost), and one of 932 leaves room for "|R23|R24|". In mode 2 the password is not in
// field 7 (3 characters fewer) and the record is signature#envelope#2#8# (both and 6): signature and
// envelope together may hold 943.
struct RoomCase {
  const char *name;
  const char *mode;
  int signatureLength;  // 0: "SIG"
  int envelopeLength;   // 0: "ENV"
  int cutField;         // -1: the request goes out; otherwise the first field the report names
  size_t fieldsSent;    // when it goes out: the fields the request sent holds
};

void PrintTo(const RoomCase &c, std::ostream *out) { *out << c.name; }

class RequestRoomTest : public PluginBoundaryTest, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(RequestRoomTest, GoesOutWithFields0To22WholeOrNotAtAll) {
  const RoomCase &c = GetParam();
  const std::string signature =
      c.signatureLength == 0 ? "SIG" : std::string(static_cast<size_t>(c.signatureLength), 'S');
  const std::string envelope =
      c.envelopeLength == 0 ? "ENV" : std::string(static_cast<size_t>(c.envelopeLength), 'V');
  ScriptPlugin(kPluginSignData, 0, 1, signature.c_str());
  ScriptPlugin(kPluginEnvelope, 1, 1, envelope.c_str());
  Prepare p;
  p.mode = c.mode;
  PushPrepare(p);
  Push(LoginAnswer());

  const int result = Login(Join(HostRequest()));

  const bool codeMode = std::string(c.mode) == "2";
  if (c.cutField < 0) {
    EXPECT_EQ(result, NVX_RESULT_OK) << response;
    const std::string sent = Phase2Request();
    EXPECT_EQ(FieldOf(sent, 18), codeMode ? signature + "#" + envelope + "#2#8#" : signature + "##2##");
    EXPECT_EQ(FieldOf(sent, 21), kAppId);
    EXPECT_EQ(FieldOf(sent, 22), "C1,735,,#77");
    EXPECT_EQ(Split(sent).size(), c.fieldsSent);
    EXPECT_LE(sent.size(), 1023u);
    return;
  }
  EXPECT_EQ(result, NVX_RESULT_FAILED);
  EXPECT_EQ(std::string(response),
            Message(kRequestTooLong, std::string(kFieldCutBefore) + std::to_string(c.cutField) + kFieldCutAfter));
  EXPECT_EQ(LastLogLine(), "[NVX]" + std::string(response));
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 0) << "no login phase";
  EXPECT_EQ(Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RequestRoomTest,
                         ::testing::Values(RoomCase{"Mode1Signature941Fits", "1", 941, 0, -1, 23},
                                           RoomCase{"Mode1Signature942CutsField22", "1", 942, 0, 22, 0},
                                           RoomCase{"Mode1Signature932KeepsEveryField", "1", 932, 0, -1, 25},
                                           RoomCase{"Mode1Signature1000CutsItsOwnField", "1", 1000, 0, 18, 0},
                                           RoomCase{"Mode2Signature940Fits", "2", 940, 0, -1, 23},
                                           RoomCase{"Mode2Signature941CutsField22", "2", 941, 0, 22, 0},
                                           RoomCase{"Mode2Envelope940Fits", "2", 0, 940, -1, 23},
                                           RoomCase{"Mode2Envelope941CutsField22", "2", 0, 941, 22, 0},
                                           RoomCase{"Mode2Signature1010CutsItsOwnField", "2", 1010, 0, 18, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The same rule for every certificate request, with long host fields: the prepare request (fields 16
// and 17 filled), the short re-login (signRecord SIG#2#8# in field 18) and the full re-login (the
// prepare again). Long host fields after 22 are cut as every field write cuts. Host field 20 of N
// characters ends field 22 at 88 + N in the prepare request (up to field 20: 78, then certa and R22) and
// at 85 + N in the phase-9 request of mode 2 (up to field 20: 67, then certa and the descriptor). The
// phase (field 14, "1" or "9" for the host's R14) is written last, after the request was 2 characters
// longer, and the cut of that moment stays: the prepare holds N = 933, the phase-9 request N = 936.
enum class Flow { kLogin, kShortReLogin, kFullReLogin };

struct RuleCase {
  const char *name;
  Flow flow;
  int field;  // the host field made long, in the login (kLogin) or in the re-login's request
  int length;
  int cutField;     // -1: every request goes out
  int sendsBefore;  // sends of the failing call before it stopped (when cutField >= 0)
  const char *mode = "2";  // answer field 40 of the prepare answers
  int passwordLength = 0;  // 0: pw7
  size_t hostFields = 25;  // the host's request holds fields 0 to hostFields - 1
};

void PrintTo(const RuleCase &c, std::ostream *out) { *out << c.name; }

class RequestRuleTest : public PluginBoundaryTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RequestRuleTest, RefusesOnlyWhenAFieldUpTo22WouldBeCut) {
  const RuleCase &c = GetParam();
  const std::string password =
      c.passwordLength == 0 ? kPassword : std::string(static_cast<size_t>(c.passwordLength), 'p');
  Fields hostRequest = HostRequest(password);
  hostRequest.resize(c.hostFields);
  const Fields longRequest = With(hostRequest, {{c.field, std::string(static_cast<size_t>(c.length), 'h')}});
  Prepare prepare;
  prepare.mode = c.mode;
  if (std::string(c.mode) == "0") prepare.signature = kChallengePem;
  int result;
  if (c.flow == Flow::kLogin) {
    PushPrepare(prepare);
    Push(LoginAnswer());
    result = Login(Join(longRequest));
  } else {
    PushPrepare(Prepare());
    Push(LoginAnswer());
    ASSERT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK) << response;
    TransportDouble_Reset();
    CapturedLog().clear();
    if (c.flow == Flow::kFullReLogin) PushPrepare(Prepare());
    Push(LoginAnswer());
    const Fields request = c.flow == Flow::kFullReLogin ? With(longRequest, {{7, "pw8"}}) : longRequest;
    result = ReLogin(Join(request));
  }

  if (c.cutField < 0) {
    EXPECT_EQ(result, NVX_RESULT_OK) << response;
    for (int i = 0; i < Calls(); ++i) {
      const TransportCall &call = Call(i);
      EXPECT_LE(std::string(call.request).size(), 1023u);
      if (call.operation == kOpCloseConnection) continue;
      EXPECT_EQ(FieldOf(call.request, 21), kAppId) << "call " << i;
      EXPECT_EQ(FieldOf(call.request, c.field), std::string(static_cast<size_t>(c.length), 'h'));
    }
    return;
  }
  EXPECT_EQ(result, NVX_RESULT_FAILED);
  EXPECT_EQ(std::string(response),
            Message(kRequestTooLong, std::string(kFieldCutBefore) + std::to_string(c.cutField) + kFieldCutAfter));
  EXPECT_EQ(Calls() - Closes(), c.sendsBefore) << "nothing cut is sent";
  EXPECT_EQ(Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestRuleTest,
    ::testing::Values(
        RuleCase{"PrepareHostField20Of933", Flow::kLogin, 20, 933, -1, 0},
        RuleCase{"PrepareHostField20Of934CutsField22", Flow::kLogin, 20, 934, 22, 0},
        RuleCase{"PrepareHostField20Of945CutsField20", Flow::kLogin, 20, 945, 20, 0},
        // A host request of 970 characters with a short signature: only host fields
        // after 22 are cut, as they always were.
        RuleCase{"LongHostTailIsCut", Flow::kLogin, 23, 900, -1, 0},
        RuleCase{"ShortReLoginHostField20Of936", Flow::kShortReLogin, 20, 936, -1, 0},
        RuleCase{"ShortReLoginHostField20Of937CutsField22", Flow::kShortReLogin, 20, 937, 22, 0},
        RuleCase{"FullReLoginHostField20Of933", Flow::kFullReLogin, 20, 933, -1, 0},
        RuleCase{"FullReLoginHostField20Of934CutsField22", Flow::kFullReLogin, 20, 934, 22, 0},
        // A host request of 8 fields, field 6 of N characters and a password of 127
        // (149 + N characters): the prepare, sent without the password, holds the engine's
        // fields 8 to 22; mode 0 then puts the password back: 175 + N characters up to
        // field 22 ("-1"), so only its login phase lacks room beyond N = 848.
        RuleCase{"Mode0PasswordBackHostField6Of848", Flow::kLogin, 6, 848, -1, 0, "0", 127, 8},
        RuleCase{"Mode0PasswordBackHostField6Of849CutsField22", Flow::kLogin, 6, 849, 22, 1, "0", 127, 8},
        // Longer still, the fields the engine adds to the short host request do not fit
        // beside it even in the prepare.
        RuleCase{"Mode0HostField6Of870CutsField11InThePrepare", Flow::kLogin, 6, 870, 11, 0, "0", 127, 8}),
    [](const auto &info) { return std::string(info.param.name); });

// Texts that fit, whatever size the plug-in leaves within its buffer, go out exactly as before.
TEST_F(PluginBoundaryTest, SignaturesAndEnvelopesThatFitGoOutWhole) {
  PluginAnswer sign = AnswerOf(1, "SIG");
  sign.hasReportedSize = 1;
  sign.reportedSize = 1024;
  Script(kPluginSignData, 0, sign);
  PluginAnswer seal = AnswerOf(1, "ENV");
  seal.hasReportedSize = 1;
  seal.reportedSize = 0;
  Script(kPluginEnvelope, 1, seal);
  PushPrepare(Prepare());
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);
  EXPECT_EQ(FieldOf(Phase2Request(), 18), "SIG#ENV#2#8#");
  EXPECT_STREQ(TheEngine().context.signRecord, "SIG#2#8#");
}

// The hook's opened envelope: a text that did not fit its 1024-byte buffer would give the transport a
// cut payload; it is a failed opening, the payload is empty and the code is not taken.
struct OpenedFitCase {
  const char *name;
  std::string text;
  bool fill;
  int reportedSize;
  bool fits;
};

void PrintTo(const OpenedFitCase &c, std::ostream *out) { *out << c.name; }

class OpenedFitTest : public PluginBoundaryTest, public ::testing::WithParamInterface<OpenedFitCase> {};

TEST_P(OpenedFitTest, AnOpenedTextThatDoesNotFitIsAFailedOpening) {
  const OpenedFitCase &c = GetParam();
  PluginAnswer open = AnswerOf(1, c.text.c_str());
  open.fillOut = c.fill;
  open.hasReportedSize = c.reportedSize != kWrittenLength;
  open.reportedSize = c.reportedSize;
  Script(kPluginEnvelope, 2, open);
  PushPrepare(Prepare());
  Push(LoginAnswer());

  const int result = Login(Join(HostRequest()));

  const auto sends = CallsOf(kOpSendFunctionHooked);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0]->hookCalled, 1);
  const std::string failure = "[NVX]" + Message(kOpenFailed, kOpenedTooLong);
  bool reported = false;
  for (const std::string &line : CapturedLog()) reported = reported || line == failure;
  if (c.fits) {
    EXPECT_EQ(result, NVX_RESULT_OK) << response;
    EXPECT_EQ(std::string(sends[0]->hookOut), c.text.substr(8));
    EXPECT_FALSE(reported);
    return;
  }
  EXPECT_NE(result, NVX_RESULT_OK);
  EXPECT_EQ(sends[0]->hookResult, 0);
  EXPECT_STREQ(sends[0]->hookOut, "") << "no cut payload";
  EXPECT_STREQ(TheEngine().context.returnedCode, "") << "the code is not taken";
  EXPECT_TRUE(reported) << "the failed opening is logged with its detail";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OpenedFitTest,
    ::testing::Values(OpenedFitCase{"FillsItsBuffer", "12345678", true, kWrittenLength, false},
                      OpenedFitCase{"FillsItsBufferReportingLess", "12345678", true, 20, false},
                      OpenedFitCase{"ReportingOneByteBeyondFits", "12345678PAYLOAD", false, 1025, true},
                      OpenedFitCase{"ReportingFarBeyondFits", "12345678PAYLOAD", false, 1 << 30, true},
                      OpenedFitCase{"Holds1023", "12345678" + std::string(1015, 'o'), false, kWrittenLength, true},
                      OpenedFitCase{"Holds1022", "12345678" + std::string(1014, 'o'), false, 1024, true},
                      OpenedFitCase{"SizeLeftAsGiven", "12345678PAYLOAD", false, 1024, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The bounded calls flag whether an output sized through a pointer fitted: by a NUL within the buffer,
// whatever size the plug-in writes back.
TEST_F(PluginBoundaryTest, TheBoundaryFlagsWhetherAnOutputFitted) {
  char message[512] = {};
  ASSERT_TRUE(TheEngine().suppliers.ActivateSupplier(kPolicy, kCertPassword, message, sizeof message));
  const nvx::PluginCalls plugin = TheEngine().suppliers.entryPoints();
  struct Row {
    const char *name;
    PluginAnswer answer;
    bool fits;
    std::string text;
  };
  PluginAnswer reported = Filling(1, false, false, "CERT");
  reported.hasReportedSize = 1;
  reported.reportedSize = 5000;
  PluginAnswer lastByte = Filling(1, false, false, std::string(63, 'L').c_str());
  lastByte.hasReportedSize = 1;
  lastByte.reportedSize = 64;
  const Row rows[] = {{"fits", Filling(1, false, false, "CERT"), true, "CERT"},
                      {"fillsWithoutNul", Filling(1, true, false, "C"), false, std::string(63, 'C')},
                      {"reportsBeyond", reported, true, "CERT"},
                      {"nulInTheLastByteSizeAsGiven", lastByte, true, std::string(63, 'L')}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Script(kPluginUpTransCertificate, 0, row.answer);
    char out[65];
    std::memset(out, '#', sizeof out);
    char error[512] = {};
    bool fits = !row.fits;
    EXPECT_EQ(plugin.UpTransCertificate(out, 64, error, sizeof error, &fits), 1);
    EXPECT_EQ(fits, row.fits);
    EXPECT_EQ(std::string(out), row.text);
    EXPECT_EQ(out[64], '#') << "the byte after the buffer";
  }
  EXPECT_TRUE(nvx::TextFits("\0", 1));
  EXPECT_FALSE(nvx::TextFits("ab", 2));
  EXPECT_TRUE(nvx::TextFits("ab", 3));
  EXPECT_FALSE(nvx::TextFits(nullptr, 3));
  EXPECT_FALSE(nvx::TextFits("", 0));
}

// --- The crypto library's outputs are read within their buffers.

TEST_F(PluginBoundaryTest, CryptoOutputsFillingTheirBuffersAreReadWithinThem) {
  CryptoDouble_SetOverflow(1);
  Prepare p;
  p.mode = "0";
  p.signature = kChallengePem;
  PushPrepare(p);
  Push(LoginAnswer());

  // The deciphered text is the decoded bytes repeated: the challenge, then zeros, so it still matches.
  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);
  CryptoDouble_SetOverflow(0);

  EXPECT_EQ(FieldOf(PrepareRequest(), 16), kChallengePem + std::string(kChallengePem).substr(0, 15))
      << "the printable challenge is the first 31 bytes of its 32-byte buffer";
  EXPECT_EQ(CryptoDouble_Calls()->decryptLength, 256) << "a count beyond the buffer is kept to its 256 bytes";
}

// A decode count over-reported by exactly one byte is still kept to the 256-byte buffer: the engine
// deciphers 256 bytes, never the 257th.
TEST_F(PluginBoundaryTest, ADecodeCountOneBeyondTheBufferIsKeptToIt) {
  CryptoDouble_SetDecodeExcess(1);
  Prepare p;
  p.mode = "0";
  p.signature = kChallengePem;
  PushPrepare(p);
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK) << "the challenge, then zeros, still deciphers to it";
  CryptoDouble_SetDecodeExcess(0);
  EXPECT_EQ(CryptoDouble_Calls()->decryptLength, 256);
}

// --- Null pointers of the host never reach the plug-in.

TEST_F(PluginBoundaryTest, NullHostTextsReachThePluginAsEmptyTexts) {
  PushPrepare(Prepare());
  NVX_Login(kCid, 11, 12, 13, 14, nullptr, nullptr, kPolicy, response, sizeof response, 15, 16);

  const auto init = PluginCalls(kPluginInitializeSession);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]->nullArguments, 0);
  EXPECT_STREQ(init[0]->text2, "");
  for (const PluginCall *call : PluginCalls()) EXPECT_EQ(call->nullArguments, 0) << "entry " << call->entry;
}

TEST_F(PluginBoundaryTest, TheBoundedCallsHandNoNullPointerOn) {
  char message[512] = {};
  ASSERT_TRUE(TheEngine().suppliers.ActivateSupplier(kPolicy, kCertPassword, message, sizeof message));
  const nvx::PluginCalls plugin = TheEngine().suppliers.entryPoints();
  PluginDouble_Reset();
  ScriptPlugin(kPluginSignData, 0, 1, "SIG", "note");

  plugin.SignData(nullptr, 7, nullptr, 1024, nullptr, nullptr, 512, nullptr);
  plugin.VerifySignData(nullptr, 3, nullptr, 4, 1, nullptr, 0);
  plugin.Envelope(1, nullptr, 5, nullptr, 0, nullptr, -1, nullptr);
  plugin.CheckServiceCertValid(nullptr, nullptr, 512);
  plugin.DownLoadCertificate(nullptr, 9, nullptr, 512);
  plugin.UpTransCertificate(nullptr, -1, nullptr, 512, nullptr);
  plugin.GetcustCertDetail(nullptr, 128, 1, nullptr, 512);

  ASSERT_EQ(PluginDouble_CallCount(), 7);
  for (int i = 0; i < PluginDouble_CallCount(); ++i) {
    const PluginCall *call = PluginDouble_Call(i);
    EXPECT_EQ(call->nullArguments, 0) << "entry " << call->entry;
    EXPECT_EQ(call->length, 0) << "a null text's length is 0; entry " << call->entry;
    EXPECT_GE(call->messageSize, 1) << "entry " << call->entry;
  }
}

// --- Plug-in texts that the records cannot carry fail their step; nothing is sent.

struct DelimiterCase {
  const char *name;
  int entry;
  int kind;
  const char *text;
  const char *mode;
  const char *prefix;
  const char *detail;
  const char *client = "735";  // answer field 35; "0" asks for the upload
};

class RecordDelimiterTest : public PluginBoundaryTest, public ::testing::WithParamInterface<DelimiterCase> {};

TEST_P(RecordDelimiterTest, FailsItsStepAndSendsNothing) {
  const DelimiterCase &c = GetParam();
  ScriptPlugin(c.entry, c.kind, 1, c.text);
  Prepare p;
  p.mode = c.mode;
  p.clientStatus = c.client;
  PushPrepare(p);
  Push(TransferAnswer("Y"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);

  EXPECT_EQ(std::string(response), Message(c.prefix, c.detail));
  EXPECT_EQ(CountOf(kOpSendFunction), 0) << "no transfer";
  ASSERT_FALSE(CapturedLog().empty());
  EXPECT_EQ(LastLogLine(), "[NVX]" + std::string(response));
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 0) << "no login phase";
  EXPECT_EQ(Closes(), 1);
  if (c.entry == kPluginGetcustCertDetail) {
    EXPECT_EQ(CountOf(kOpSendRequest), 0) << "no prepare phase";
  }
  if (c.entry == kPluginSignData) {
    EXPECT_EQ(PluginCount(kPluginEnvelope), 0) << "nothing sealed after a refused signature";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RecordDelimiterTest,
    ::testing::Values(
        DelimiterCase{"SignatureHash", kPluginSignData, 0, "AB#CD", "1", kSignFailed, kSignatureHoldsHash},
        DelimiterCase{"SignatureHashInCodeMode", kPluginSignData, 0, "AB#CD", "2", kSignFailed, kSignatureHoldsHash},
        DelimiterCase{"SignatureBar", kPluginSignData, 0, "AB|CD", "1", kSignFailed, kSignatureHoldsBar},
        DelimiterCase{"SignatureEndsWithHash", kPluginSignData, 0, "SIG#", "1", kSignFailed, kSignatureHoldsHash},
        DelimiterCase{"EnvelopeHash", kPluginEnvelope, 1, "EN#V", "2", kSealFailed, kEnvelopeHoldsHash},
        DelimiterCase{"EnvelopeBar", kPluginEnvelope, 1, "EN|V", "2", kSealFailed, kEnvelopeHoldsBar},
        DelimiterCase{"CertDetailBar", kPluginGetcustCertDetail, 1, "SN=1|CN=x", "1", kSupplierCallFailed,
                      kCertDetailHoldsBar},
        // A GBK character whose trail byte is 0x7C is still a '|' to every reader of the record.
        DelimiterCase{"CertDetailGbkTrailBar", kPluginGetcustCertDetail, 1, "SN=\x81\x7C", "1",
                      kSupplierCallFailed, kCertDetailHoldsBar},
        // The certificate to upload goes out in pieces of a '|' record.
        DelimiterCase{"UploadedCertificateBar", kPluginUpTransCertificate, 0, "CERT|TEXT", "1", kUploadFailed,
                      kCertificateHoldsBar, "0"}),
    [](const auto &info) { return std::string(info.param.name); });

// A '#' in the certificate details is the server's to read (the descriptor is a ',' record): it is sent.
TEST_F(PluginBoundaryTest, CertificateDetailsMayHoldAHash) {
  ScriptPlugin(kPluginGetcustCertDetail, 1, 1, "SN=1#CN=x");
  Prepare p;
  p.mode = "1";
  PushPrepare(p);
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);
  EXPECT_EQ(FieldOf(PrepareRequest(), 17), "SN=1#CN=x");
}

}  // namespace
}  // namespace nvx::test::cert
