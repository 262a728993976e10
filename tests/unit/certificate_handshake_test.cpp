// The certificate login through NVX_Login and NVX_ReLogin: what the prepare answer selects (security
// mode, client and server certificate status), the server's proof, the sign step with the
// verification-code envelope, the login phase and the short re-login, and every failure's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificate_test_fixture.h"

namespace nvx::test::cert {
namespace {

// Drives whole certificate logins against scripted doubles of the plug-in, the transport and the
// cryptography. A test scripts the plug-in results, queues the server's answers in the order the
// exchanges take them (prepare, then any transfers, then login), runs Login or ReLogin, and reads
// back the request fields, the plug-in steps, the log and the number of closings. The engine's
// context outlives a call, which the re-login tests build on: they log in first, reset the
// transport and queue answers again.
class CertificateHandshakeTest : public CertificateFixture {};

// --- Security mode 0: no client certificate, the server proves itself by its answer to the challenge.

TEST_F(CertificateHandshakeTest, ModeZeroWithTheRightAnswerLogsInWithoutAnyCertificateStep) {
  Prepare p;
  p.mode = "0";
  p.clientStatus = "0";  // would ask for an upload in any other mode
  p.serverStatus = "SRV,1";
  p.signature = kChallengePem;
  PushPrepare(p);
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  const std::string phase2 = Phase2Request();
  // Without a sign step the login phase still fills the certificate fields: "0" for the signature
  // record and its number, "-1" for the certificate descriptor.
  EXPECT_EQ(FieldOf(phase2, 14), "2");
  EXPECT_EQ(FieldOf(phase2, 18), "0");
  EXPECT_EQ(FieldOf(phase2, 19), "0");
  EXPECT_EQ(FieldOf(phase2, 22), "-1");
  EXPECT_EQ(FieldOf(phase2, 7), kPassword) << "the password is back outside the verification-code mode";
  EXPECT_EQ(CountOf(kOpSendFunction), 0) << "no upload, no download";
  // Kind 1 fetches the details for the prepare request; kind 2 fetches the key text that deciphers
  // the server's answer, so it comes second.
  const std::vector<PluginStep> expected = {{kPluginGetcustCertDetail, 1, ""}, {kPluginGetcustCertDetail, 2, ""}};
  EXPECT_EQ(PluginSteps(), expected) << "no SignData, CheckServiceCertValid or UpTransCertificate";
  EXPECT_EQ(CryptoDouble_Calls()->decrypt, 1);
  EXPECT_STREQ(CryptoDouble_Calls()->decryptKey, "KEY2") << "deciphered with the kind-2 text";
  EXPECT_STREQ(CryptoDouble_Calls()->decodeText, kChallengePem);
  EXPECT_EQ(Closes(), 0);
}

TEST_F(CertificateHandshakeTest, ModeZeroWithAWrongAnswerFailsBeforeTheLoginPhase) {
  Prepare p;
  p.mode = "0";
  // As long as the eight-character challenge, so a comparison of lengths alone would not catch it.
  p.signature = "4348414C4C4E4746";  // deciphers to "CHALLNGF"
  PushPrepare(p);
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);

  EXPECT_STREQ(response, Message(kChallengeAnswerWrong).c_str());
  // The prepare phase goes out by kOpSendRequest and phase 2 by kOpSendFunctionHooked, so the two
  // counts show how far the login came. The queued login answer would have let a phase 2 succeed.
  EXPECT_EQ(CountOf(kOpSendRequest), 1);
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 0) << "no phase 2";
  EXPECT_EQ(Closes(), 1);
  ASSERT_FALSE(CapturedLog().empty());
  EXPECT_EQ(LastLogLine(), std::string("[NVX]") + response);
}

// --- Answer field 35: the client certificate's status.

struct ClientStatusCase {
  // One value of field 35 and its effect. The status is read as a number: 0 asks for an upload, -1
  // ends the login, and 735 is kept as the certificate's serial.
  const char *name;
  const char *status;
  bool upload;
  const char *serial;      // clientCertSerial afterwards
  const char *descriptor;  // request field 22 of phase 2; null: the login stops
};

class ClientStatusTest : public CertificateFixture, public ::testing::WithParamInterface<ClientStatusCase> {};

TEST_P(ClientStatusTest, UploadsOrNamesTheCertificateOrStops) {
  const ClientStatusCase &c = GetParam();
  Prepare p;
  p.mode = "1";
  p.clientStatus = c.status;
  PushPrepare(p);
  // Queued between the other two answers because the upload is its own exchange after the prepare
  // phase; without an upload the next answer taken must be the login's.
  if (c.upload) Push(TransferAnswer("Y"));
  Push(LoginAnswer());

  const int result = Login(Join(HostRequest()));

  EXPECT_EQ(CountOf(kOpSendFunction), c.upload ? 1 : 0);
  EXPECT_EQ(PluginCount(kPluginUpTransCertificate), c.upload ? 1 : 0);
  EXPECT_STREQ(TheEngine().context.clientCertSerial, c.serial);
  // With -1 the login stops before the server certificate is looked at, and the connection is
  // closed once.
  if (c.descriptor == nullptr) {
    EXPECT_EQ(result, NVX_RESULT_FAILED);
    EXPECT_STREQ(response, Message(kServerLacksClientCert).c_str());
    EXPECT_EQ(PluginCount(kPluginCheckServiceCertValid), 0);
    EXPECT_EQ(CountOf(kOpSendFunctionHooked), 0);
    EXPECT_EQ(Closes(), 1);
    return;
  }
  EXPECT_EQ(result, NVX_RESULT_OK);
  EXPECT_EQ(FieldOf(Phase2Request(), 22), c.descriptor);
  if (c.upload) {
    // The upload runs before any server-certificate step.
    const auto steps = PluginSteps();
    // Guards the indexing below; step 0 is the fetch of the certificate details.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[1].entry, kPluginUpTransCertificate);
    EXPECT_EQ(steps[2].entry, kPluginCheckServiceCertValid);
  }
}

// The descriptor is the part of certInfo before '#', the serial, the details, then '#' and the
// rest. After an upload the serial is empty and DETAIL fills the third place; with serial 735 the
// details are left out. "A1" has no leading digits and so reads as 0.
INSTANTIATE_TEST_SUITE_P(Field35, ClientStatusTest,
                         ::testing::Values(ClientStatusCase{"Zero", "0", true, "", "C1,,DETAIL,#77"},
                                           ClientStatusCase{"ReadsAsZero", "A1", true, "", "C1,,DETAIL,#77"},
                                           ClientStatusCase{"Serial", "735", false, "735", "C1,735,,#77"},
                                           ClientStatusCase{"Stops", "-1", false, "", nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Answer field 34: the server certificate's status.

struct ServerStatusCase {
  // One value of field 34, whose items are separated by a comma. The first is what
  // CheckServiceCertValid is asked about, or -1000 for no server certificate; the second, when it
  // is 1, lets the client download a certificate that failed the check.
  const char *name;
  const char *status;
  int certValid;        // CheckServiceCertValid's result
  const char *checked;  // the item CheckServiceCertValid was asked about; null: not asked
  bool download;
  bool verify;          // VerifySignData ran (otherwise the challenge answer was checked, or nothing)
  bool failed;          // -2 with "客户端无服务器证书或已失效"
};

class ServerStatusTest : public CertificateFixture, public ::testing::WithParamInterface<ServerStatusCase> {};

TEST_P(ServerStatusTest, ChecksDownloadsOrProvesByTheChallenge) {
  const ServerStatusCase &c = GetParam();
  // The text "expired" is scripted for every row, also where the check succeeds, so the rows that
  // log in show that a plug-in text alone does not fail a login.
  ScriptPlugin(kPluginCheckServiceCertValid, 0, c.certValid, nullptr, "expired");
  Prepare p;
  p.mode = "1";
  p.serverStatus = c.status;
  // Without a server certificate there is no signature to verify, so the signature field must
  // carry the enciphered challenge, as in mode 0.
  if (c.checked == nullptr) p.signature = kChallengePem;
  PushPrepare(p);
  if (c.download) {
    // A download takes two exchanges: a transfer answer, then the piece whose text is handed to
    // DownLoadCertificate.
    Push(TransferAnswer("Y", "1"));
    Push(PieceAnswer("SERVERCERT"));
  }
  Push(LoginAnswer());

  const int result = Login(Join(HostRequest()));

  // Builds the exact sequence of steps. A downloaded certificate is followed directly by the
  // signature check: CheckServiceCertValid is not asked a second time.
  std::vector<PluginStep> expected = {{kPluginGetcustCertDetail, 1, ""}};
  if (c.checked == nullptr) {
    expected.push_back({kPluginGetcustCertDetail, 2, ""});  // the challenge answer's key
  } else {
    expected.push_back({kPluginCheckServiceCertValid, 0, c.checked});
  }
  if (c.download) expected.push_back({kPluginDownLoadCertificate, 0, "SERVERCERT"});
  if (c.verify) expected.push_back({kPluginVerifySignData, 12, kChallenge});
  if (!c.failed) expected.push_back({kPluginSignData, 0, "SIGNME"});
  EXPECT_EQ(PluginSteps(), expected);
  EXPECT_EQ(CryptoDouble_Calls()->decrypt, c.checked == nullptr ? 1 : 0);
  EXPECT_EQ(CountOf(kOpSendFunction), c.download ? 2 : 0);
  if (c.failed) {
    EXPECT_EQ(result, NVX_RESULT_FAILED);
    EXPECT_STREQ(response, Message(kClientLacksServerCert, "expired").c_str())
        << "the detail is what CheckServiceCertValid wrote";
    EXPECT_EQ(Closes(), 1);
  } else {
    EXPECT_EQ(result, NVX_RESULT_OK);
    EXPECT_EQ(Closes(), 0);
  }
  // The flag follows the -1000 status alone; a certificate that is present but invalid does not
  // set it.
  EXPECT_EQ(TheEngine().context.serverCertMissing, c.checked == nullptr);
}

// Valid means greater than zero as a whole int: 256 passes although its low byte is 0, and -3
// fails although it is not zero. The missing status is compared as text, so " -1000" with a blank
// is taken for a certificate and sent to the check. A status without a second item offers no
// download.
INSTANTIATE_TEST_SUITE_P(
    Field34, ServerStatusTest,
    ::testing::Values(ServerStatusCase{"NoServerCertificate", "-1000,1", 0, nullptr, false, false, false},
                      ServerStatusCase{"NoServerCertificateAlone", "-1000", 0, nullptr, false, false, false},
                      ServerStatusCase{"ValidCertificate", "SRV,1", 1, "SRV", false, true, false},
                      ServerStatusCase{"ValidByIntNotLowByte", "SRV,1", 256, "SRV", false, true, false},
                      ServerStatusCase{"InvalidThenDownloaded", "SRV,1", 0, "SRV", true, true, false},
                      ServerStatusCase{"NegativeThenDownloaded", "SRV,1", -3, "SRV", true, true, false},
                      ServerStatusCase{"InvalidNotOffered", "SRV,0", 0, "SRV", false, false, true},
                      ServerStatusCase{"InvalidNoItem1", "SRV", 0, "SRV", false, false, true},
                      ServerStatusCase{"EmptyIsNotMissing", "", 1, "", false, true, false},
                      ServerStatusCase{"BlankBeforeMinus1000", " -1000,1", 1, " -1000", false, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The detail of the server-certificate message is only what CheckServiceCertValid wrote: an earlier
// plug-in text is cleared right before the check.
TEST_F(CertificateHandshakeTest, TheServerCertificateCheckStartsWithAnEmptyDetail) {
  // The earlier call succeeds and still leaves a text behind; without the clearing, "stale
  // warning" would turn up as the detail of the later message.
  ScriptPlugin(kPluginGetcustCertDetail, 1, 1, "DETAIL", "stale warning");
  ScriptPlugin(kPluginCheckServiceCertValid, 0, 0, nullptr);
  Prepare p;
  p.mode = "1";
  p.serverStatus = "SRV,0";
  PushPrepare(p);

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);
  EXPECT_STREQ(response, Message(kClientLacksServerCert).c_str());
  const auto check = PluginCalls(kPluginCheckServiceCertValid);
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0]->messageCleared, 1);
  EXPECT_EQ(check[0]->messageSize, 512);
}

TEST_F(CertificateHandshakeTest, NoServerCertificateAndAWrongChallengeAnswerFails) {
  // When the kind-2 text cannot be fetched there is no key, so deciphering is not tried and the
  // login reports a wrong answer with the plug-in's reason.
  ScriptPlugin(kPluginGetcustCertDetail, 2, 0, "", "no key");
  Prepare p;
  p.mode = "1";
  p.serverStatus = "-1000,1";
  p.signature = kChallengePem;
  PushPrepare(p);

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);
  EXPECT_STREQ(response, Message(kChallengeAnswerWrong, "no key").c_str());
  EXPECT_EQ(CryptoDouble_Calls()->decrypt, 0);
  EXPECT_EQ(PluginCount(kPluginSignData), 0);
}

TEST_F(CertificateHandshakeTest, AWrongServerSignatureFailsWithThePluginsText) {
  // This result is judged by its low byte, unlike that of CheckServiceCertValid, where 256 counts
  // as valid.
  ScriptPlugin(kPluginVerifySignData, 0, 0x100, nullptr, "bad signature");  // low byte 0: false
  Prepare p;
  p.mode = "1";
  // The leading blank is skipped and reading stops at the x, which gives the 12 expected as the
  // call's kind below.
  p.algorithm = " 12x";  // read as a number
  PushPrepare(p);

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);

  EXPECT_STREQ(response, Message(kServerSignatureWrong, "bad signature").c_str());
  const auto verify = PluginCalls(kPluginVerifySignData);
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_STREQ(verify[0]->text, kChallenge);
  EXPECT_EQ(verify[0]->length, 8);
  EXPECT_STREQ(verify[0]->text2, "SRVSIG");
  EXPECT_EQ(verify[0]->length2, 6);
  EXPECT_EQ(verify[0]->kind, 12);
  EXPECT_EQ(verify[0]->messageSize, 512);
  EXPECT_EQ(PluginCount(kPluginSignData), 0);
  EXPECT_EQ(Closes(), 1);
}

// --- Field 40: the security mode, read as a number.

struct ModeCase {
  // One text of field 40. Only 0 and 2 select a handshake of their own; the other numbers tried
  // here run like mode 1 but are kept as they are in securityMode.
  const char *name;
  const char *mode;
  int expected;        // securityMode
  bool codeMode;       // verification-code mode (2)
  bool noCertificate;  // mode 0
};

class SecurityModeTest : public CertificateFixture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SecurityModeTest, SelectsTheHandshake) {
  const ModeCase &c = GetParam();
  Prepare p;
  p.mode = c.mode;
  if (c.noCertificate) p.signature = kChallengePem;
  PushPrepare(p);
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  EXPECT_EQ(TheEngine().context.securityMode, c.expected);
  const std::string phase2 = Phase2Request();
  EXPECT_EQ(FieldOf(phase2, 7), c.codeMode ? "" : kPassword);
  if (c.noCertificate) {
    EXPECT_EQ(FieldOf(phase2, 18), "0");
  } else {
    // The envelope stands second in the record and the code's length fourth. Outside mode 2 both
    // stay empty but keep their '#', so the other fields do not move.
    EXPECT_EQ(FieldOf(phase2, 18), c.codeMode ? "SIG#ENV#2#8#" : "SIG##2##");
  }
  // Sealing happens in the sign step and opening when the login answer arrives, hence two calls.
  EXPECT_EQ(PluginCount(kPluginEnvelope), c.codeMode ? 2 : 0) << "seal and open only in mode 2";
}

// The number is read from the front: " 2;" gives 2 despite the blank and the tail, while an empty
// text and "x2" hold no leading number and give 0, the mode without a client certificate.
INSTANTIATE_TEST_SUITE_P(Field40, SecurityModeTest,
                         ::testing::Values(ModeCase{"One", "1", 1, false, false},
                                           ModeCase{"Seven", "7", 7, false, false},
                                           ModeCase{"Negative", "-2", -2, false, false},
                                           ModeCase{"TwoWithBlankAndTail", " 2;", 2, true, false},
                                           ModeCase{"Two", "2", 2, true, false},
                                           ModeCase{"EmptyReadsAsZero", "", 0, false, true},
                                           ModeCase{"LettersReadAsZero", "x2", 0, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Mode 2: the verification-code mode.

TEST_F(CertificateHandshakeTest, ModeTwoSendsThePasswordOnlyInsideTheEnvelope) {
  Prepare p;
  p.mode = "2";
  p.clientStatus = "0";  // an upload too: its record carries no password either
  PushPrepare(p);
  Push(TransferAnswer("Y"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  EXPECT_EQ(FieldOf(PrepareRequest(), 7), "");
  EXPECT_EQ(FieldOf(CallsOf(kOpSendFunction).at(0)->request, 7), "");
  const std::string phase2 = Phase2Request();
  EXPECT_EQ(FieldOf(phase2, 7), "");
  EXPECT_EQ(FieldOf(phase2, 18), "SIG#ENV#2#8#") << "four filled fields";
  EXPECT_EQ(FieldOf(phase2, 19), "7") << "the number SignData set";
  const auto envelopes = PluginCalls(kPluginEnvelope);
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[0]->kind, 1);
  // Eight digits and the three characters of the password make the length of 11 checked next.
  EXPECT_STREQ(envelopes[0]->text, "12345678pw7") << "the code, then the password";
  EXPECT_EQ(envelopes[0]->length, 11);
  EXPECT_EQ(envelopes[0]->size, 1024);
  EXPECT_EQ(envelopes[1]->kind, 2);
  EXPECT_STREQ(envelopes[1]->text, "SRVENV");
  EXPECT_STREQ(TheEngine().context.verifyCode, "12345678");
  EXPECT_STREQ(TheEngine().context.returnedCode, "12345678");
  // The record kept for a re-login leaves out the envelope, so the sealed password is not stored
  // with it.
  EXPECT_STREQ(TheEngine().context.signRecord, "SIG#2#8#");

  // The short re-login leaves field 7 empty too.
  TransportDouble_Reset();
  Push(LoginAnswer());
  EXPECT_EQ(ReLogin(Join(HostRequest())), NVX_RESULT_OK);
  EXPECT_EQ(FieldOf(Phase9Request(), 7), "");
}

TEST_F(CertificateHandshakeTest, ModeTwoFailsWhenTheReturnedEnvelopeCarriesAnotherCode) {
  // The opened text begins with the code the server returns. Here it differs from the 12345678
  // sealed at sign time, and the comparison follows once phase 2 has been accepted.
  ScriptPlugin(kPluginEnvelope, 2, 1, "87654321PAYLOAD");
  PushPrepare(Prepare{});
  const std::string accepted = LoginAnswer();
  Push(accepted);

  // The result is FAILED, not REFUSED, since the server accepted the login and the client turned
  // it down.
  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);

  EXPECT_STREQ(response, Message(kCodeMismatch).c_str()) << "the message replaced the accepted answer";
  EXPECT_STREQ(TheEngine().context.returnedCode, "87654321");
  const auto &log = CapturedLog();
  ASSERT_GE(log.size(), 2u);
  // Field 39 is masked in the log, so the expected line is built from the accepted answer with
  // asterisks in that place.
  EXPECT_EQ(log[log.size() - 2], ExchangeLine(kCertAnswer2, Join(With(Split(accepted), {{39, "******"}}))))
      << "phase 2 was accepted";
  EXPECT_EQ(log.back(), std::string("[NVX]") + Message(kCodeMismatch));
  EXPECT_EQ(Closes(), 1);
}

// The transport double writes the answer before it calls the hook, so the hook's message stands in
// response when the send returns and the login phase reads it as a refused answer.
TEST_F(CertificateHandshakeTest, ModeTwoEnvelopeThatCannotBeOpenedLeavesTheHooksMessage) {
  ScriptPlugin(kPluginEnvelope, 2, 0, nullptr, "cannot open");
  PushPrepare(Prepare{});
  Push(LoginAnswer());

  // REFUSED, unlike the mismatch above: the hook has overwritten the answer before its status is
  // read, so the login phase finds no accepted answer.
  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_REFUSED);

  EXPECT_STREQ(response, Message(kOpenFailed, "cannot open").c_str());
  // The hook reports inside the send, before the exchange is logged.
  const auto &log = CapturedLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], std::string("[NVX]") + Message(kOpenFailed, "cannot open"));
  EXPECT_EQ(log[log.size() - 2].rfind(kCertRequest2, 0), 0u);
  EXPECT_EQ(log.back(), ExchangeLine(kCertAnswer2, Message(kOpenFailed, "cannot open")));
  EXPECT_STREQ(TheEngine().context.returnedCode, "") << "untouched by the failed opening";
  // When the opening fails the hook hands an empty text back to the transport.
  EXPECT_EQ(CallsOf(kOpSendFunctionHooked).at(0)->hookOut, std::string(""));
  EXPECT_EQ(Closes(), 1);
}

// --- Mode 1: certificate login without verification code.

TEST_F(CertificateHandshakeTest, ModeOnePutsThePasswordBackBeforeAnyCertificateStep) {
  ScriptPlugin(kPluginEnvelope, 2, 1, "99999999PAYLOAD");  // would mismatch, but nothing compares
  Prepare p;
  p.mode = "1";
  p.clientStatus = "0";
  PushPrepare(p);
  Push(TransferAnswer("Y"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  EXPECT_EQ(FieldOf(PrepareRequest(), 7), "") << "the prepare phase carries no password";
  // Unlike mode 2, where the upload record leaves field 7 empty because the password travels in
  // the envelope.
  EXPECT_EQ(FieldOf(CallsOf(kOpSendFunction).at(0)->request, 7), kPassword) << "back before the upload";
  const std::string phase2 = Phase2Request();
  EXPECT_EQ(FieldOf(phase2, 7), kPassword);
  EXPECT_EQ(FieldOf(phase2, 18), "SIG##2##");
  EXPECT_EQ(PluginCount(kPluginEnvelope), 0) << "no seal, and the hook opens nothing outside mode 2";
  EXPECT_STREQ(TheEngine().context.verifyCode, "");
  // As in mode 2 the kept record drops the envelope field; the code's length stays empty, which
  // leaves two '#' at the end.
  EXPECT_STREQ(TheEngine().context.signRecord, "SIG#2##");

  TransportDouble_Reset();
  Push(LoginAnswer());
  EXPECT_EQ(ReLogin(Join(HostRequest())), NVX_RESULT_OK);
  EXPECT_EQ(FieldOf(Phase9Request(), 7), kPassword);
  EXPECT_EQ(FieldOf(Phase9Request(), 18), "SIG#2##");
}

// --- The random number behind the verification code.

struct RandomCase {
  // One random number and what is made of it. The code is its decimal text cut to eight
  // characters, the envelope holds the uncut text and the password, and the record carries the
  // length of the cut code.
  const char *name;
  int random;
  const char *code;      // verifyCode
  const char *record;    // request field 18
  const char *envelope;  // the text sealed
};

class RandomNumberTest : public CertificateFixture, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(RandomNumberTest, CodeIsAtMostEightDigitsWhileTheEnvelopeHoldsThemAll) {
  const RandomCase &c = GetParam();
  CryptoDouble_SetRandomInt(c.random);
  // The server must return the code as cut, not the full number, or the comparison after phase 2
  // would fail.
  ScriptPlugin(kPluginEnvelope, 2, 1, (std::string(c.code) + "PAYLOAD").c_str());
  PushPrepare(Prepare{});
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  EXPECT_STREQ(TheEngine().context.verifyCode, c.code);
  EXPECT_EQ(FieldOf(Phase2Request(), 18), c.record);
  const auto envelopes = PluginCalls(kPluginEnvelope);
  ASSERT_FALSE(envelopes.empty());
  EXPECT_STREQ(envelopes[0]->text, c.envelope);
  // The hook removes as many characters as the code has: for 42 it takes two off "42PAYLOAD", not
  // a fixed eight.
  EXPECT_EQ(CallsOf(kOpSendFunctionHooked).at(0)->hookOut, std::string("PAYLOAD"));
}

// A minus sign counts as a character: -4321 gives length 5, and the smallest int is cut to
// "-2147483", which holds seven digits. That number is written as a subtraction because 2147483648
// does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    RandomInt, RandomNumberTest,
    ::testing::Values(RandomCase{"TenDigits", 1234567890, "12345678", "SIG#ENV#2#8#", "1234567890pw7"},
                      RandomCase{"EightDigits", 87654321, "87654321", "SIG#ENV#2#8#", "87654321pw7"},
                      RandomCase{"Short", 42, "42", "SIG#ENV#2#2#", "42pw7"},
                      RandomCase{"Negative", -4321, "-4321", "SIG#ENV#2#5#", "-4321pw7"},
                      RandomCase{"Smallest", -2147483647 - 1, "-2147483", "SIG#ENV#2#8#", "-2147483648pw7"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Failures of the prepare phase and the sign step.

TEST_F(CertificateHandshakeTest, ARefusedPrepareAnswerKeepsTheChallengeAndDetailsInTheRequest) {
  Prepare p;
  p.status = "N";
  PushPrepare(p);

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_REFUSED);

  EXPECT_EQ(Calls(), 2) << "one send, then the closing";
  EXPECT_EQ(Closes(), 1);
  // The password is taken out of field 7 and kept in savedPassword before the send, so a refusal
  // finds the field empty and the password saved.
  const std::string request = TheEngine().context.request;
  EXPECT_EQ(FieldOf(request, 7), "");
  EXPECT_EQ(FieldOf(request, 16), kChallengePem);
  EXPECT_EQ(FieldOf(request, 17), "DETAIL");
  EXPECT_STREQ(TheEngine().context.savedPassword, kPassword);
  EXPECT_EQ(std::string(response), PrepareAnswer(p)) << "the refused answer stays";
}

TEST_F(CertificateHandshakeTest, ATransportErrorInThePrepareGivesTheTransportsText) {
  TransportDouble_SetErrorText("line down");
  TransportDouble_Push(5, "");

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_COMM);
  EXPECT_STREQ(response, "line down");
  // A transport error ends without a closing call, whereas a refused answer closes the connection
  // once.
  EXPECT_EQ(Closes(), 0);
  EXPECT_EQ(PluginCount(kPluginSignData), 0);
}

TEST_F(CertificateHandshakeTest, RefusedCertificateDetailsStopBeforeAnySend) {
  ScriptPlugin(kPluginGetcustCertDetail, 1, 0, nullptr, "no card");

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);

  EXPECT_STREQ(response, Message(kSupplierCallFailed, "no card").c_str());
  // The details are fetched before the prepare request goes out, so a refusal by the plug-in costs
  // no exchange, yet the connection is still closed.
  EXPECT_EQ(Calls(), 1) << "only the closing";
  EXPECT_EQ(Closes(), 1);
  const std::string request = TheEngine().context.request;
  EXPECT_EQ(FieldOf(request, 7), "");
  // The challenge is in the request before the plug-in is asked for details, so it remains there
  // after the failure.
  EXPECT_EQ(FieldOf(request, 16), kChallengePem);
  const auto detail = PluginCalls(kPluginGetcustCertDetail);
  ASSERT_EQ(detail.size(), 1u);
  EXPECT_EQ(detail[0]->size, 128);
  EXPECT_EQ(detail[0]->messageSize, 512);
  EXPECT_EQ(detail[0]->outCleared, 1);
}

struct SignFailureCase {
  // A plug-in call of the sign step that is made to fail, chosen by entry point and kind: kind 1
  // of the envelope call is the sealing, so the opening stays as scripted.
  const char *name;
  int entry;
  int kind;
  const char *message;
  const char *mode;
};

class SignFailureTest : public CertificateFixture, public ::testing::WithParamInterface<SignFailureCase> {};

TEST_P(SignFailureTest, StopsBeforeTheLoginPhase) {
  const SignFailureCase &c = GetParam();
  ScriptPlugin(c.entry, c.kind, 0, nullptr, "plug-in says no");
  Prepare p;
  p.mode = c.mode;
  PushPrepare(p);
  // Queued so that a login phase started by mistake would succeed and show up in the result.
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_FAILED);

  EXPECT_STREQ(response, Message(c.message, "plug-in says no").c_str());
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 0);
  EXPECT_EQ(Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    SignStep, SignFailureTest,
    ::testing::Values(SignFailureCase{"SignData", kPluginSignData, 0, kSignFailed, "1"},
                      SignFailureCase{"SignDataInModeTwo", kPluginSignData, 0, kSignFailed, "2"},
                      SignFailureCase{"Seal", kPluginEnvelope, 1, kSealFailed, "2"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CertificateHandshakeTest, SignDataIsGivenTheSourceAndItsBuffers) {
  PushPrepare(Prepare{});
  Push(LoginAnswer());
  ASSERT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);
  const auto sign = PluginCalls(kPluginSignData);
  ASSERT_EQ(sign.size(), 1u);
  EXPECT_STREQ(sign[0]->text, "SIGNME");
  EXPECT_EQ(sign[0]->length, 6);
  EXPECT_EQ(sign[0]->size, 1024);
  // The number SignData sets starts at 0, so nothing from an earlier call reaches the plug-in.
  EXPECT_EQ(sign[0]->number, 0);
  EXPECT_EQ(sign[0]->outCleared, 1);
  EXPECT_EQ(sign[0]->messageSize, 512);
}

// --- Bounds of what the prepare answer and the plug-in hand over.

TEST_F(CertificateHandshakeTest, AnswerFieldsAreCutAtTheirMembers) {
  Prepare p;
  p.mode = "1";
  // Each value is longer than its member and is cut, not refused: the signature and server status
  // at 255 characters, the source and client status at 31, the algorithm at 7 digits, which reads
  // as 1234567.
  p.signature = std::string(300, 's');
  p.algorithm = "123456789";
  p.source = std::string(40, 'd');
  p.serverStatus = std::string(300, 'v');
  p.clientStatus = std::string(40, '7');
  p.certInfo = "ABCDEFGHIJKLM#OPQRST";
  PushPrepare(p);
  Push(LoginAnswer("Y", "SRVENV", "TOKEN-OF-20-CHARS-XX"));

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  const auto check = PluginCalls(kPluginCheckServiceCertValid);
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(std::string(check[0]->text), std::string(255, 'v'));
  const auto verify = PluginCalls(kPluginVerifySignData);
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(std::string(verify[0]->text2), std::string(255, 's'));
  EXPECT_EQ(verify[0]->length2, 255);
  EXPECT_EQ(verify[0]->kind, 1234567);
  const auto sign = PluginCalls(kPluginSignData);
  ASSERT_EQ(sign.size(), 1u);
  EXPECT_EQ(std::string(sign[0]->text), std::string(31, 'd'));
  EXPECT_EQ(sign[0]->length, 31);
  // The first 15 characters of certInfo are "ABCDEFGHIJKLM#O", so the descriptor is split at a '#'
  // that is still inside and ends in "#O".
  EXPECT_EQ(FieldOf(Phase2Request(), 22), "ABCDEFGHIJKLM," + std::string(31, '7') + ",,#O")
      << "certInfo keeps 15 characters, clientCertSerial 31";
  // The re-login token keeps 15 of its 20 characters.
  EXPECT_STREQ(TheEngine().context.reloginToken, "TOKEN-OF-20-CHA");
}

TEST_F(CertificateHandshakeTest, ThePasswordIsKeptToItsFirst127Characters) {
  const std::string password(130, 'p');
  Prepare p;
  p.mode = "1";
  PushPrepare(p);
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest(password))), NVX_RESULT_OK);
  // The cut password goes out without an error, so the server sees 127 of the 130 characters.
  EXPECT_EQ(FieldOf(Phase2Request(), 7), std::string(127, 'p'));
}

TEST_F(CertificateHandshakeTest, CertificateDetailsFillTheirBufferToTheLastByte) {
  ScriptPlugin(kPluginGetcustCertDetail, 1, 1, std::string(200, 'D').c_str());  // 127 fit the buffer
  Prepare p;
  p.clientStatus = "0";
  p.mode = "1";
  PushPrepare(p);
  Push(TransferAnswer("Y"));
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);
  // The 128-byte buffer leaves room for 127 characters and the terminator; both the prepare
  // request and the descriptor take the full 127.
  EXPECT_EQ(FieldOf(PrepareRequest(), 17), std::string(127, 'D'));
  EXPECT_EQ(FieldOf(Phase2Request(), 22), "C1,," + std::string(127, 'D') + ",#77");
}

// A long signature reaches the login phase whole; the record kept for the re-login is cut at 511.
// The record kept for the short re-login holds 511 characters: SIG#2#8# (a signature and 5) in mode 2,
// SIG#2## (and 4) in mode 1. A signature that leaves it cut logs in, but its short re-login fails
// before sending rather than send the record cut without its '#'.
struct KeptRecordCase {
  const char *name;
  const char *mode;
  int signatureLength;
  bool reLogsIn;
};

// GoogleTest finds this overload through the namespace of KeptRecordCase and shows the case by
// name instead of dumping its bytes.
void PrintTo(const KeptRecordCase &c, std::ostream *out) { *out << c.name; }

class KeptRecordTest : public CertificateHandshakeTest, public ::testing::WithParamInterface<KeptRecordCase> {};

TEST_P(KeptRecordTest, TheShortReLoginSendsItWholeOrFails) {
  const KeptRecordCase &c = GetParam();
  const std::string signature(static_cast<size_t>(c.signatureLength), 'S');
  ScriptPlugin(kPluginSignData, 0, 1, signature.c_str());
  Prepare p;
  p.mode = c.mode;
  PushPrepare(p);
  Push(LoginAnswer());
  ASSERT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK) << response;
  const bool codeMode = std::string(c.mode) == "2";
  // Phase 2 uses the full signature even where the kept record is cut, so the first login succeeds
  // in every case.
  EXPECT_EQ(FieldOf(Phase2Request(), 18), signature + (codeMode ? "#ENV#2#8#" : "##2##"));

  TransportDouble_Reset();
  // The log is compared as a whole further down, so the lines of the first login have to go.
  CapturedLog().clear();
  Push(LoginAnswer());
  const int result = ReLogin(Join(HostRequest()));

  if (c.reLogsIn) {
    EXPECT_EQ(result, NVX_RESULT_OK) << response;
    EXPECT_EQ(FieldOf(Phase9Request(), 18), signature + (codeMode ? "#2#8#" : "#2##"));
    return;
  }
  EXPECT_EQ(result, NVX_RESULT_FAILED);
  EXPECT_EQ(std::string(response), Message(kSignFailed, kSignRecordTooLong));
  EXPECT_EQ(CapturedLog(), std::vector<std::string>{"[NVX]" + Message(kSignFailed, kSignRecordTooLong)});
  EXPECT_EQ(CountOf(kOpSendRequestHooked), 0) << "nothing cut is sent";
  // The one call is the closing; the login answer queued above is not fetched.
  EXPECT_EQ(Calls(), 1);
  EXPECT_EQ(Closes(), 1);
}

// Each mode is tried on both sides of its bound. Mode 2 adds five characters, so 506 gives exactly
// 511 and 507 gives 512; mode 1 adds four, so 507 still fits and 508 does not.
INSTANTIATE_TEST_SUITE_P(Lengths, KeptRecordTest,
                         ::testing::Values(KeptRecordCase{"Mode2Signature506", "2", 506, true},
                                           KeptRecordCase{"Mode2Signature507", "2", 507, false},
                                           KeptRecordCase{"Mode2Signature600", "2", 600, false},
                                           KeptRecordCase{"Mode1Signature507", "1", 507, true},
                                           KeptRecordCase{"Mode1Signature508", "1", 508, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A full re-login (another password) signs anew: a shorter signature then leaves a whole record again.
TEST_F(CertificateHandshakeTest, AFullReLoginSignsAnewAndClearsTheCut) {
  ScriptPlugin(kPluginSignData, 0, 1, std::string(600, 'S').c_str());
  PushPrepare(Prepare{});
  Push(LoginAnswer());
  ASSERT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  TransportDouble_Reset();
  ScriptPlugin(kPluginSignData, 0, 1, "SIG");
  PushPrepare(Prepare{});
  Push(LoginAnswer());
  // "pw8" differs from the kept password, which selects the full login. That login keeps "pw8" in
  // its place, so the next call with it takes the short path.
  ASSERT_EQ(ReLogin(Join(HostRequest("pw8"))), NVX_RESULT_OK) << response;

  TransportDouble_Reset();
  Push(LoginAnswer());
  EXPECT_EQ(ReLogin(Join(HostRequest("pw8"))), NVX_RESULT_OK) << response;
  EXPECT_EQ(FieldOf(Phase9Request(), 18), "SIG#2#8#");
}

// --- Re-login.

TEST_F(CertificateHandshakeTest, AShortReLoginAfterModeZeroSendsNoSignatureRecord) {
  Prepare p;
  p.mode = "0";
  p.signature = kChallengePem;
  PushPrepare(p);
  Push(LoginAnswer());
  ASSERT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  TransportDouble_Reset();
  Push(LoginAnswer());
  EXPECT_EQ(ReLogin(Join(HostRequest())), NVX_RESULT_OK);

  const std::string phase9 = Phase9Request();
  EXPECT_EQ(FieldOf(phase9, 14), "9");
  EXPECT_EQ(FieldOf(phase9, 18), "") << "no sign step ran";
  // Mode 0 did not take over the serial from field 35, so the second place is empty and the
  // details are sent, although phase 2 itself sent "-1" here.
  EXPECT_EQ(FieldOf(phase9, 22), "C1,,DETAIL,#77");
  EXPECT_EQ(FieldOf(phase9, 7), kPassword);
  EXPECT_EQ(Calls(), 1);
}

TEST_F(CertificateHandshakeTest, AShortReLoginDoesNotCompareTheReturnedCode) {
  PushPrepare(Prepare{});
  Push(LoginAnswer());
  ASSERT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  ScriptPlugin(kPluginEnvelope, 2, 1, "00000000OTHER");
  TransportDouble_Reset();
  Push(LoginAnswer());
  EXPECT_EQ(ReLogin(Join(HostRequest())), NVX_RESULT_OK);
  EXPECT_STREQ(TheEngine().context.returnedCode, "00000000") << "set, but nothing compares it";
  // The short re-login passes the opened text on whole, with the code still in front; in phase 2
  // the hook takes the code off.
  EXPECT_EQ(CallsOf(kOpSendRequestHooked).at(0)->hookOut, std::string("00000000OTHER"));
}

TEST_F(CertificateHandshakeTest, AReLoginWithAnotherPasswordRunsTheFullLoginOnTheKeptContext) {
  PushPrepare(Prepare{});  // field 35 names the certificate 735
  Push(LoginAnswer());
  ASSERT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  TransportDouble_Reset();
  Prepare again;
  again.mode = "1";
  again.clientStatus = "0";  // upload now; the serial of the last login stays
  PushPrepare(again);
  Push(TransferAnswer("Y"));
  Push(LoginAnswer());
  EXPECT_EQ(ReLogin(Join(HostRequest("newpw"))), NVX_RESULT_OK);

  EXPECT_EQ(CountOf(kOpSendRequest), 1);
  EXPECT_EQ(FieldOf(PrepareRequest(), 14), "1");
  const std::string phase2 = Phase2Request();
  EXPECT_EQ(FieldOf(phase2, 7), "newpw");
  // The upload status 0 does not erase the kept serial, and a descriptor that has a serial leaves
  // out the details.
  EXPECT_EQ(FieldOf(phase2, 22), "C1,735,,#77");
  EXPECT_STREQ(TheEngine().context.savedPassword, "newpw");
  // The count covers both logins: even a full re-login does not activate the plug-in again.
  EXPECT_EQ(PluginCount(kPluginInitializeSession), 1) << "the plug-in activated by the login serves";
}

// The re-login reads the new password into 63 characters: a longer one never equals the kept password,
// so the full login runs again.
TEST_F(CertificateHandshakeTest, AReLoginComparesAtMost63CharactersOfThePassword) {
  // The kept password may be longer than 63 characters, but the new one is read into 63: with 64
  // the two differ in length although the host sent the same text twice.
  for (const size_t length : {63u, 64u}) {
    SCOPED_TRACE(length);
    const std::string password(length, 'q');
    TransportDouble_Reset();
    PushPrepare(Prepare{});
    Push(LoginAnswer());
    ASSERT_EQ(Login(Join(HostRequest(password))), NVX_RESULT_OK);

    TransportDouble_Reset();
    // Both answers are queued for either length: the full login makes two sends, the short one a
    // single send.
    PushPrepare(Prepare{});
    Push(LoginAnswer());
    EXPECT_EQ(ReLogin(Join(HostRequest(password))), NVX_RESULT_OK);
    EXPECT_EQ(CountOf(kOpSendRequestHooked), length == 63 ? 1 : 0) << "short re-login";
    EXPECT_EQ(CountOf(kOpSendRequest), length == 63 ? 0 : 1) << "full login";
  }
}

TEST_F(CertificateHandshakeTest, AReLoginAfterAFailedActivationCallsNoPlugin) {
  EXPECT_EQ(Login(Join(HostRequest()), kMissingModulePolicy), NVX_RESULT_FAILED);
  EXPECT_EQ(std::string(response).rfind(std::string(kMissingSupplierName) + ":", 0), 0u) << response;
  ASSERT_EQ(Closes(), 1);

  // After a good login the same password selects the short re-login and another one the full
  // login; both paths must notice that no supplier is active.
  for (const char *password : {kPassword, "other"}) {
    SCOPED_TRACE(password);
    TransportDouble_Reset();
    EXPECT_EQ(ReLogin(Join(HostRequest(password))), NVX_RESULT_FAILED);
    EXPECT_STREQ(response, Message(kSupplierCallFailed, kNoActiveSupplier).c_str());
    EXPECT_EQ(Calls(), 1) << "nothing sent, the connection ended";
    EXPECT_EQ(Closes(), 1);
    // The only call is the closing, and it must name the connection of this login.
    EXPECT_EQ(Call(0).cid, kCid);
    EXPECT_EQ(LastLogLine(), std::string("[NVX]") + response);
  }
  EXPECT_EQ(PluginDouble_CountOf(nullptr, kPluginLoaded), 0);
}

TEST_F(CertificateHandshakeTest, AReLoginAfterExitInstanceCallsNoPlugin) {
  PushPrepare(Prepare{});
  Push(LoginAnswer());
  ASSERT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);
  NVX_ExitInstance();
  // Counted after the release, so that whatever NVX_ExitInstance itself calls in the plug-in is
  // left out of the comparison.
  const int pluginCalls = PluginDouble_CallCount();

  for (const char *password : {kPassword, "other"}) {
    SCOPED_TRACE(password);
    TransportDouble_Reset();
    EXPECT_EQ(ReLogin(Join(HostRequest(password))), NVX_RESULT_FAILED);
    EXPECT_STREQ(response, Message(kSupplierCallFailed, kNoActiveSupplier).c_str());
    EXPECT_EQ(Calls(), 1);
    EXPECT_EQ(Closes(), 1);
  }
  EXPECT_EQ(PluginDouble_CallCount(), pluginCalls) << "no entry point called after the release";
}

}  // namespace
}  // namespace nvx::test::cert
