// Two whole certificate exchanges, each as one table of what goes out and what is logged: a full login
// in the verification-code mode with an upload of the client certificate and a download of the server
// certificate, and the short re-login that follows it. Every request field the engine writes, every
// transport argument, every log line and the result are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificate_test_fixture.h"

namespace nvx::test::cert {
namespace {

// One transport call as the engine must make it.
struct Exchange {
  // Names the row in the failure output.
  const char *what;
  int operation;
  // Compared for the two function operations only; hostHandle is compared for the two request
  // operations instead.
  int function;         // SendFunction / SendFunctionHooked
  intptr_t hostHandle;  // SendRequest / SendRequestHooked
  intptr_t hostContext;
  int hostValue3;
  std::string record;  // the record sent
  std::string answer;  // the scripted answer
};

// The answer with its re-login token masked, as the login and re-login phases log it.
std::string TokenMasked(const std::string &answer) { return Join(With(Split(answer), {{39, "******"}})); }

// Fields 0 to 9 of a transfer record from request fields 0 to 7, 15 and 21.
Fields Transfer(const Fields &request, const std::string &function) {
  // The last two additions extend the eight copied fields to ten. The callers append the piece
  // fields 10 to 12 for an upload.
  return With(Fields(request.begin(), request.begin() + 8), {{3, function}, {8, "1"}, {9, kAppId}});
}

// Compares the recorded calls with the table row by row, in order.
void ExpectExchanges(const std::vector<Exchange> &expected) {
  // A wrong count ends this function before a call that was not made is read, but the calling test
  // continues with its other checks.
  ASSERT_EQ(TransportDouble_CallCount(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const Exchange &e = expected[i];
    const TransportCall &call = *TransportDouble_Call(static_cast<int>(i));
    SCOPED_TRACE(e.what);
    EXPECT_EQ(call.operation, e.operation);
    EXPECT_EQ(call.cid, kCid);
    EXPECT_EQ(call.request, e.record);
    EXPECT_EQ(call.hostContext, e.hostContext);
    EXPECT_EQ(call.hostValue3, e.hostValue3);
    if (e.operation == kOpSendFunction || e.operation == kOpSendFunctionHooked) {
      EXPECT_EQ(call.function, e.function);
    } else {
      EXPECT_EQ(call.hostHandle, e.hostHandle);
      EXPECT_EQ(call.hostHandle2, 12);
      EXPECT_EQ(call.hostValue1, 13);
      EXPECT_EQ(call.hostValue2, 14);
    }
    // Checked in both directions: a hooked operation must have run the hook, and a plain one must
    // not.
    EXPECT_EQ(call.hookCalled != 0, e.operation == kOpSendFunctionHooked || e.operation == kOpSendRequestHooked);
  }
}

// Scripts the plug-in so that both transfers take place, and keeps the expected tables that
// FullLogin builds.
class CertificateScenarioTest : public CertificateFixture {
 protected:
  void SetUp() override {
    CertificateFixture::SetUp();
    // 130 characters go out in pieces of 128, so the upload needs two records, the second holding
    // just "bb".
    ScriptPlugin(kPluginUpTransCertificate, 0, 1, (std::string(128, 'a') + "bb").c_str());
    // The check of the server certificate answers 0, and the download follows.
    ScriptPlugin(kPluginCheckServiceCertValid, 0, 0, nullptr);
  }

  // The full login; returns its result and fills the tables it was checked against.
  int FullLogin() {
    // The tables are built from the host's request before the login runs, so they do not depend on
    // anything the engine produced.
    const Fields request = HostRequest();
    Prepare p;
    p.mode = "2";
    p.clientStatus = "0";
    // The part before the comma, "SRV", is what the plug-in is later asked to check.
    p.serverStatus = "SRV,1";
    // The request as the later records start from it. The challenge and detail in fields 16 and 17
    // belong to the prepare record alone, so they are added there and are empty again in the
    // login.
    const Fields afterPrepare = With(request, {{7, ""}, {11, "3"}, {15, "1"}, {19, "2"}, {21, kAppId}});
    const std::string prepareSent =
        Join(With(afterPrepare, {{14, "1"}, {16, kChallengePem}, {17, "DETAIL"}}));
    // Field 11 numbers the pieces from 1, and field 12 carries the piece.
    const std::string upload1 = Join(With(Transfer(afterPrepare, "5492"),
                                          {{10, "2"}, {11, "1"}, {12, std::string(128, 'a')}}));
    const std::string upload2 = Join(With(Transfer(afterPrepare, "5492"), {{10, "2"}, {11, "2"}, {12, "bb"}}));
    const std::string download1 = Join(Transfer(afterPrepare, "5493"));
    // The server announces one piece, so a single piece request follows, with "0" as its function.
    const std::string download2 = Join(Transfer(afterPrepare, "0"));
    // Field 18 carries the signature with the envelope in it. The context afterwards keeps
    // "SIG#2#8#", without "ENV", and the re-login sends that form.
    const std::string loginSent = Join(With(afterPrepare, {{14, "2"},
                                                           {16, ""},
                                                           {17, ""},
                                                           {18, "SIG#ENV#2#8#"},
                                                           {19, "7"},
                                                           {22, "C1,,DETAIL,#77"}}));
    // The host's values 15 and 16 go with the prepare and login calls, while the transfers in
    // between use 0 and -2.
    exchanges = {
        {"prepare", kOpSendRequest, 0, 11, 15, 16, prepareSent, PrepareAnswer(p)},
        {"upload 1", kOpSendFunction, 5492, 0, 0, -2, upload1, TransferAnswer("Y")},
        {"upload 2", kOpSendFunction, 5492, 0, 0, -2, upload2, TransferAnswer("Y")},
        {"download", kOpSendFunction, 5493, 0, 0, -2, download1, TransferAnswer("Y", "1")},
        {"download piece", kOpSendFunction, 0, 0, 0, -2, download2, PieceAnswer("SERVERCERT")},
        {"login", kOpSendFunctionHooked, 5001, 0, 15, 16, loginSent, LoginAnswer()},
    };
    // Six exchanges give eleven lines, because the request for the download piece is not logged.
    // Requests are logged masked; of the answers, just the login's has its token masked.
    log = {
        ExchangeLine(kCertRequest1, Masked(prepareSent)),
        ExchangeLine(kCertAnswer1, PrepareAnswer(p)),
        ExchangeLine(kUploadRequestPrefix, Masked(upload1)),
        ExchangeLine(kUploadAnswerPrefix, TransferAnswer("Y")),
        ExchangeLine(kUploadRequestPrefix, Masked(upload2)),
        ExchangeLine(kUploadAnswerPrefix, TransferAnswer("Y")),
        ExchangeLine(kDownloadRequestPrefix, Masked(download1)),
        ExchangeLine(kDownloadAnswerPrefix, TransferAnswer("Y", "1")),
        ExchangeLine(kDownloadAnswerPrefix, PieceAnswer("SERVERCERT")),
        ExchangeLine(kCertRequest2, Masked(loginSent)),
        ExchangeLine(kCertAnswer2, TokenMasked(LoginAnswer())),
    };
    // The order matters: the signature is verified before the login data is signed, the envelope
    // is closed before the login goes out, and the server's envelope is opened when the answer
    // arrives. "12345678pw7" is the verification code followed by the password text.
    plugin = {
        {kPluginGetcustCertDetail, 1, ""},
        {kPluginUpTransCertificate, 0, ""},
        {kPluginCheckServiceCertValid, 0, "SRV"},
        {kPluginDownLoadCertificate, 0, "SERVERCERT"},
        {kPluginVerifySignData, 12, kChallenge},
        {kPluginSignData, 0, "SIGNME"},
        {kPluginEnvelope, 1, "12345678pw7"},
        {kPluginEnvelope, 2, "SRVENV"},
    };
    // The answers are queued in table order before the login, since one call to Login works
    // through all six exchanges.
    for (const Exchange &e : exchanges) Push(e.answer);
    return Login(Join(request));
  }

  // These three tables are empty until FullLogin has run, so a test must call it before comparing.
  std::vector<Exchange> exchanges;
  std::vector<std::string> log;
  std::vector<PluginStep> plugin;
};

TEST_F(CertificateScenarioTest, AFullLoginInTheVerificationCodeMode) {
  EXPECT_EQ(FullLogin(), NVX_RESULT_OK);

  ExpectExchanges(exchanges);
  EXPECT_EQ(CapturedLog(), log);
  EXPECT_EQ(PluginSteps(), plugin);
  EXPECT_EQ(std::string(response), LoginAnswer()) << "the server's last answer";
  const TransportCall &login = Call(5);
  // Phase 2 took the eight characters of the code off the opened text, leaving 7.
  EXPECT_STREQ(login.hookOut, "PAYLOAD");
  EXPECT_EQ(login.hookResult, 7);

  const auto init = PluginCalls(kPluginInitializeSession);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_STREQ(init[0]->text2, kCertPassword) << "the plug-in is opened with the login code";
  const LoginContext &c = TheEngine().context;
  // The saved password is kPassword, while the plug-in session was opened with kCertPassword.
  EXPECT_STREQ(c.savedPassword, kPassword);
  EXPECT_STREQ(c.verifyCode, "12345678");
  EXPECT_STREQ(c.returnedCode, "12345678");
  EXPECT_STREQ(c.signRecord, "SIG#2#8#");
  EXPECT_STREQ(c.reloginToken, "TOK39");
  EXPECT_STREQ(c.clientCertSerial, "");
  EXPECT_FALSE(c.serverCertMissing);
}

// Depends on the context the full login left: the sign record and field 22 are sent again without
// asking the plug-in for them.
TEST_F(CertificateScenarioTest, AShortReLoginAfterTheFullLogin) {
  ASSERT_EQ(FullLogin(), NVX_RESULT_OK);
  // Clearing the doubles restarts their records, so the re-login is call 0. The engine's context
  // is not reset.
  TransportDouble_Reset();
  PluginDouble_Reset();
  // Must follow the reset, and starts with the same code "12345678" that the full login used.
  ScriptPlugin(kPluginEnvelope, 2, 1, "12345678AGAIN");
  CapturedLog().clear();

  // A changed field 5 shows that the re-login sends the host's new request and not a stored copy
  // of the first.
  const Fields request = With(HostRequest(), {{5, "NEW5"}});
  const std::string sent = Join(With(request, {{7, ""},
                                               {11, "3"},
                                               {14, "9"},
                                               {15, "1"},
                                               {18, "SIG#2#8#"},
                                               {19, "2"},
                                               {21, kAppId},
                                               {22, "C1,,DETAIL,#77"}}));
  const std::string answer = LoginAnswer("Y", "SRVENV2", "TOK9");
  const std::vector<Exchange> expected = {
      {"re-login", kOpSendRequestHooked, 0, 31, 35, 36, sent, answer},
  };
  const std::vector<std::string> expectedLog = {
      ExchangeLine(kCertRequest9, Masked(sent)),
      ExchangeLine(kCertAnswer9, TokenMasked(answer)),
  };
  // One plug-in step in all, the opening of the answer: no signing, certificate detail or transfer
  // is repeated.
  const std::vector<PluginStep> expectedPlugin = {{kPluginEnvelope, 2, "SRVENV2"}};
  Push(answer);

  EXPECT_EQ(ReLogin(Join(request)), NVX_RESULT_OK);

  ExpectExchanges(expected);
  EXPECT_EQ(CapturedLog(), expectedLog);
  EXPECT_EQ(PluginSteps(), expectedPlugin);
  EXPECT_EQ(std::string(response), answer);
  EXPECT_STREQ(Call(0).hookOut, "12345678AGAIN") << "phase 9 keeps the code";
  // The answer carried "TOK9", so a replaced token would be seen here.
  EXPECT_STREQ(TheEngine().context.reloginToken, "TOK39") << "the re-login does not replace the token";
}

}  // namespace
}  // namespace nvx::test::cert
