// The three login flows through the exports: what is sent with which transport operation and values,
// the result, when the connection ends, what the host's buffer holds, and the two log lines of every
// exchange byte for byte (credentials masked in the logged copy only).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "login_engine.h"
#include "login_fixture.h"

namespace nvx::test {
namespace {

// Drives the exported pre-login, login and re-login calls against a scripted transport double and
// checks each exchange from outside. A test that expects a send queues its answer with
// TransportDouble_Push before the call that consumes it, then compares the recorded transport
// calls, the host's buffer and the captured log with strings built by the same field helpers.
// Expected requests start from the host's request and override the fields the engine sets; the
// logged form is derived from that by masking. Engine state carries over between calls of one
// test, which the re-login tests depend on.
#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "login.texts_gbk.inc"
#undef NVX_TEXT

using Log = std::vector<std::string>;

// The cid comes in as text, so a test spells out the sign itself: "-5" yields the prefix, then
// "(CID=-5):", then the record.
std::string Line(const char *prefix, const std::string &cid, const std::string &record) {
  return std::string(prefix) + "(CID=" + cid + "):" + record;
}

// Nothing follows the colon. The host's buffer gets the same message and colon without the "[NVX]"
// in front.
std::string Report(const char *message) { return std::string("[NVX]") + message + ":"; }

// The code login request as the engine sends it, and as it is logged.
Fields CodeLoginSent() {
  // Field 14 tells the exchanges apart: 2 here, 1 in a pre-login, 9 in a re-login. Field 19 is 1
  // under the code policy and 3 under the SMS policy, and field 21 carries the supplier's appId.
  return With(HostRequest(), {{11, "3"}, {14, "2"}, {15, "1"}, {18, "123456"}, {19, "1"}, {21, "alpha"}});
}
// The mask is six asterisks whatever the length of the value, so the log does not give the length
// away. The caller's fields stay as they are, because the transport must still be compared with
// the real values.
Fields MaskedCode(const Fields &sent) { return With(sent, {{7, "******"}, {18, "******"}}); }

using LoginFlowTest = LoginFixture;

// --- NVX_Login, methods 1 and 3 ---

TEST_F(LoginFlowTest, CodeLoginAcceptedKeepsTheTokenAndLeavesTheConnectionOpen) {
  // Result 0 says only that the send worked; whether the login is accepted is then decided by the
  // status in the answer.
  TransportDouble_Push(0, Answer("Y").c_str());
  EXPECT_EQ(Login(kCodePolicy, Join(HostRequest())), NVX_RESULT_OK);

  // An ASSERT, because the checks below read Call(0) and mean nothing if no call was recorded.
  ASSERT_EQ(Calls(), 1) << "one send, no close";
  const TransportCall &send = Call(0);
  EXPECT_EQ(send.operation, kOpSendRequest);
  EXPECT_EQ(send.cid, 1234);
  // The values 11 to 16 are all different, so two arguments swapped on their way to the transport
  // would show up here.
  EXPECT_EQ(send.hostHandle, 11);
  EXPECT_EQ(send.hostHandle2, 12);
  EXPECT_EQ(send.hostValue1, 13);
  EXPECT_EQ(send.hostValue2, 14);
  EXPECT_EQ(send.hostContext, 15);
  EXPECT_EQ(send.hostValue3, 16);
  EXPECT_EQ(std::string(send.request), Join(CodeLoginSent()));
  EXPECT_EQ(std::string(response), Answer("Y")) << "the host's buffer keeps the answer, token in the clear";
  // The token is taken from field 39 of the accepted answer and goes out again as field 22 of a
  // re-login.
  EXPECT_STREQ(TheEngine().context.reloginToken, "TOKEN39");
  EXPECT_EQ(CapturedLog(), (Log{Line(kRequest2, "1234", Join(MaskedCode(CodeLoginSent()))),
                                Line(kAnswer2, "1234", Answer("Y", "******"))}));
}

// The status itself cannot serve as the test name, since googletest does not accept blanks or an
// empty string there; hence the separate name.
struct RefusedCase {
  const char *name;
  const char *status;
  // googletest finds this through argument-dependent lookup and prints the name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }
};

class RefusedStatusTest : public LoginFixture, public ::testing::WithParamInterface<RefusedCase> {};

// The status must equal "Y" exactly: "Yes" shows that a matching first letter is not enough, "y"
// that case counts, and " Y" and "Y " that blanks are not trimmed. Unlike an accepted login, a
// refused one is followed by a close with the same cid.
TEST_P(RefusedStatusTest, AnythingButYRefusesAndClosesOnce) {
  const std::string answer = Answer(GetParam().status);
  TransportDouble_Push(0, answer.c_str());
  EXPECT_EQ(Login(kCodePolicy, Join(HostRequest())), NVX_RESULT_REFUSED);

  ASSERT_EQ(Calls(), 2);
  EXPECT_EQ(Call(0).operation, kOpSendRequest);
  EXPECT_EQ(Call(1).operation, kOpCloseConnection);
  EXPECT_EQ(Call(1).cid, 1234);
  EXPECT_EQ(std::string(response), answer);
  // The token is masked in the log even when the answer refuses the login.
  EXPECT_EQ(CapturedLog(), (Log{Line(kRequest2, "1234", Join(MaskedCode(CodeLoginSent()))),
                                Line(kAnswer2, "1234", Answer(GetParam().status, "******"))}));
}

INSTANTIATE_TEST_SUITE_P(Statuses, RefusedStatusTest,
                         ::testing::Values(RefusedCase{"N", "N"}, RefusedCase{"Yes", "Yes"},
                                           RefusedCase{"empty", ""}, RefusedCase{"lowerCase", "y"},
                                           RefusedCase{"leadingBlank", " Y"}, RefusedCase{"trailingBlank", "Y "}),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST_F(LoginFlowTest, SmsLoginTransportErrorGivesTheTransportTextWithoutClosing) {
  // The 7 has to come back as the code handed to GetErrorText, which is checked below, so a
  // constant or a lost result would be noticed.
  TransportDouble_Push(7, "");
  TransportDouble_SetErrorText("link down");
  EXPECT_EQ(Login(kSmsPolicy, Join(HostRequest())), NVX_RESULT_COMM);

  ASSERT_EQ(Calls(), 2) << "send, error text, no close";
  EXPECT_EQ(Call(0).operation, kOpSendRequest);
  EXPECT_EQ(Call(1).operation, kOpGetErrorText);
  EXPECT_EQ(Call(1).code, 7);
  // GetErrorText is offered the whole of the host's buffer and its text lands there directly,
  // without a prefix.
  EXPECT_EQ(Call(1).responseSize, static_cast<int>(sizeof response));
  EXPECT_STREQ(response, "link down");
  // An SMS login differs from a code login in field 19 alone; the code still travels in field 18.
  const Fields sent = With(CodeLoginSent(), {{19, "3"}});
  EXPECT_EQ(CapturedLog(),
            (Log{Line(kRequest2, "1234", Join(MaskedCode(sent))), Line(kCommError2, "1234", "link down")}));
}

// Uses a refusal so that the close is covered too: the sign must survive in the send, in the close
// and in both log lines.
TEST_F(LoginFlowTest, NegativeCidIsLoggedWithItsSignAndClosed) {
  TransportDouble_Push(0, Answer("N").c_str());
  EXPECT_EQ(Login(kCodePolicy, Join(HostRequest()), "123456", -5), NVX_RESULT_REFUSED);
  // Checked first because the next two lines index into the log.
  ASSERT_EQ(CapturedLog().size(), 2u);
  EXPECT_EQ(CapturedLog()[0], Line(kRequest2, "-5", Join(MaskedCode(CodeLoginSent()))));
  EXPECT_EQ(CapturedLog()[1], Line(kAnswer2, "-5", Answer("N", "******")));
  EXPECT_EQ(Call(0).cid, -5);
  EXPECT_EQ(Call(1).cid, -5);
}

// --- NVX_Login that ends before any send ---

struct FailedLoginCase {
  const char *name;
  int policy;
  // The engine's text without the colon that the buffer and the log put behind it. The pre-login
  // cases further down share this struct.
  const char *message;
  friend void PrintTo(const FailedLoginCase &c, std::ostream *os) { *os << c.name; }
};

class LoginFailsBeforeSendingTest : public LoginFixture, public ::testing::WithParamInterface<FailedLoginCase> {};

// No answer is queued, since the engine must give up before it sends. The connection belongs to
// the host's cid and is still closed, which a pre-login that fails in the same way does not do.
TEST_P(LoginFailsBeforeSendingTest, ReportsSendsNothingAndClosesOnce) {
  EXPECT_EQ(Login(GetParam().policy, Join(HostRequest())), NVX_RESULT_FAILED);
  ASSERT_EQ(Calls(), 1);
  EXPECT_EQ(Call(0).operation, kOpCloseConnection);
  EXPECT_EQ(Call(0).cid, 1234);
  EXPECT_EQ(std::string(response), std::string(GetParam().message) + ":");
  EXPECT_EQ(CapturedLog(), (Log{Report(GetParam().message)}));
}

// Two different policies end in the same kUnknownMethod text, so the host cannot tell them apart
// by the message.
INSTANTIATE_TEST_SUITE_P(
    Policies, LoginFailsBeforeSendingTest,
    ::testing::Values(FailedLoginCase{"notConfigured", kUnknownPolicy, kUnknownMethod},
                      FailedLoginCase{"methodNotKnown", kOtherMethodPolicy, kUnknownMethod}),
    [](const ::testing::TestParamInfo<FailedLoginCase> &info) { return std::string(info.param.name); });

// A code holding '|' would put fields of its own into the request (1234|9|x|y|evil: field 19 "9", 22
// "evil"): the login and the re-login fail before sending, and the log holds no part of the code.
struct BarCodeCase {
  const char *name;
  int policy;
  const char *code;
  friend void PrintTo(const BarCodeCase &c, std::ostream *os) { *os << c.name; }
};

class BarCodeTest : public LoginFixture, public ::testing::WithParamInterface<BarCodeCase> {};

TEST_P(BarCodeTest, FailsBeforeSendingAndLogsNoPartOfTheCode) {
  const BarCodeCase &c = GetParam();
  const std::string message = std::string(kCodeRefused) + ":" + kCodeHoldsBar;

  EXPECT_EQ(Login(c.policy, Join(HostRequest()), c.code), NVX_RESULT_FAILED);
  EXPECT_EQ(std::string(response), message);
  EXPECT_EQ(Sends(), 0) << "nothing is sent";
  EXPECT_EQ(Closes(), 1);

  // The re-login works on the kept code: it fails the same way.
  std::memset(response, 0, sizeof response);
  EXPECT_EQ(ReLogin(Join(HostRequest())), NVX_RESULT_FAILED);
  EXPECT_EQ(std::string(response), message);
  EXPECT_EQ(Sends(), 0) << "nothing is sent";
  EXPECT_EQ(Closes(), 2);

  EXPECT_EQ(CapturedLog(), (Log{"[NVX]" + message, "[NVX]" + message}));
  for (const std::string &line : CapturedLog()) {
    EXPECT_EQ(line.find("1234"), std::string::npos) << line;
    EXPECT_EQ(line.find("evil"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, BarCodeTest,
                         ::testing::Values(BarCodeCase{"codeMethodInjection", kCodePolicy, "1234|9|x|y|evil"},
                                           BarCodeCase{"smsMethodInjection", kSmsPolicy, "1234|9|x|y|evil"},
                                           BarCodeCase{"trailingBar", kCodePolicy, "1234|"},
                                           BarCodeCase{"onlyABar", kSmsPolicy, "|"}),
                         [](const ::testing::TestParamInfo<BarCodeCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(LoginFlowTest, ACodeWithOtherPunctuationIsSentAsItIs) {
  TransportDouble_Push(0, Answer("Y").c_str());
  EXPECT_EQ(Login(kCodePolicy, Join(HostRequest()), "12#34,5"), NVX_RESULT_OK);
  EXPECT_EQ(FieldOf(Call(0).request, 18), "12#34,5");
}

TEST_F(LoginFlowTest, CertificateLoginWhoseActivationFailsReportsTheSupplierName) {
  // No plug-in lies in the base folder, so the activation of Alpha's module fails.
  EXPECT_EQ(Login(kCertPolicy, Join(HostRequest())), NVX_RESULT_FAILED);
  EXPECT_EQ(Sends(), 0);
  ASSERT_EQ(Closes(), 1);
  // Takes the last recorded call, which is the close: the checks above allow no send and exactly
  // one close.
  EXPECT_EQ(Call(Calls() - 1).cid, 1234);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The
  // activation's own message behind the colon is left open here.
  EXPECT_EQ(std::string(response).rfind("Alpha:", 0), 0u) << response;
  ASSERT_FALSE(CapturedLog().empty());
  EXPECT_EQ(LastLogLine(), "[NVX]" + std::string(response));
}

// --- NVX_PreLogin ---

Fields SmsPreLoginSent() {
  // With leaves fields it is not given as they were, so field 18 has to be listed although its new
  // value is empty.
  return With(HostRequest(), {{11, "3"}, {14, "1"}, {15, "1"}, {18, ""}, {19, "3"}, {21, "alpha"}});
}

// A pre-login ends its connection even when it is accepted, whereas an accepted login keeps it
// open for the re-login.
TEST_F(LoginFlowTest, PreLoginAcceptedSendsWithCidZeroAndClosesOnce) {
  TransportDouble_Push(0, Answer("Y").c_str());
  EXPECT_EQ(PreLogin(kSmsPolicy, Join(HostRequest())), NVX_RESULT_OK);

  ASSERT_EQ(Calls(), 2);
  const TransportCall &send = Call(0);
  EXPECT_EQ(send.operation, kOpSendRequest);
  EXPECT_EQ(send.cid, 0);
  // The pre-login's values run from 21 to 26, apart from the login's 11 to 16, so a value taken
  // from the wrong call would be seen.
  EXPECT_EQ(send.hostHandle, 21);
  EXPECT_EQ(send.hostHandle2, 22);
  EXPECT_EQ(send.hostValue1, 23);
  EXPECT_EQ(send.hostValue2, 24);
  EXPECT_EQ(send.hostContext, 25);
  EXPECT_EQ(send.hostValue3, 26);
  EXPECT_EQ(std::string(send.request), Join(SmsPreLoginSent())) << "field 18 empty, whatever the host sent";
  EXPECT_EQ(Call(1).operation, kOpCloseConnection);
  EXPECT_EQ(Call(1).cid, 0);
  // The empty code is not masked, and an answer to phase 1 keeps its field 39.
  EXPECT_EQ(CapturedLog(), (Log{Line(kRequest1, "0", Join(With(SmsPreLoginSent(), {{7, "******"}}))),
                                Line(kAnswer1, "0", Answer("Y"))}));
}

// Pins the exact number of closes: two after a refusal, against one after an accepted answer or a
// failed send. Both carry cid 0.
TEST_F(LoginFlowTest, PreLoginRefusedClosesTwice) {
  TransportDouble_Push(0, Answer("N").c_str());
  EXPECT_EQ(PreLogin(kSmsPolicy, Join(HostRequest())), NVX_RESULT_REFUSED);
  ASSERT_EQ(Calls(), 3);
  EXPECT_EQ(Call(0).operation, kOpSendRequest);
  EXPECT_EQ(Call(1).operation, kOpCloseConnection);
  EXPECT_EQ(Call(1).cid, 0);
  EXPECT_EQ(Call(2).operation, kOpCloseConnection);
  EXPECT_EQ(Call(2).cid, 0);
  EXPECT_EQ(std::string(response), Answer("N"));
}

// The order matters here: the error text is fetched first and the connection closed after it. A
// login or re-login whose send fails does not close at all.
TEST_F(LoginFlowTest, PreLoginTransportErrorClosesOnce) {
  TransportDouble_Push(3, "");
  TransportDouble_SetErrorText("no route");
  EXPECT_EQ(PreLogin(kSmsPolicy, Join(HostRequest())), NVX_RESULT_COMM);
  ASSERT_EQ(Calls(), 3);
  EXPECT_EQ(Call(1).operation, kOpGetErrorText);
  EXPECT_EQ(Call(1).code, 3);
  EXPECT_EQ(Call(2).operation, kOpCloseConnection);
  EXPECT_EQ(Call(2).cid, 0);
  EXPECT_STREQ(response, "no route");
  EXPECT_EQ(CapturedLog(), (Log{Line(kRequest1, "0", Join(With(SmsPreLoginSent(), {{7, "******"}}))),
                                Line(kCommError1, "0", "no route")}));
}

class PreLoginRefusedByEngineTest : public LoginFixture, public ::testing::WithParamInterface<FailedLoginCase> {};

TEST_P(PreLoginRefusedByEngineTest, ReportsSendsNothingAndDoesNotClose) {
  // Fills the buffer with non-zero bytes so that a message written without its NUL would drag a
  // run of Z behind it and fail the comparison. The last byte is left out of the fill.
  std::memset(response, 'Z', sizeof response - 1);
  EXPECT_EQ(PreLogin(GetParam().policy, Join(HostRequest())), NVX_RESULT_FAILED);
  EXPECT_EQ(Calls(), 0);
  EXPECT_EQ(std::string(response), std::string(GetParam().message) + ":") << "the message, a colon, nothing more";
  EXPECT_EQ(CapturedLog(), (Log{Report(GetParam().message)}));
}

// A policy whose method is known but is not SMS gets kNotSms; a policy that yields no known method
// gets kUnknownMethod, as in a login.
INSTANTIATE_TEST_SUITE_P(
    Policies, PreLoginRefusedByEngineTest,
    ::testing::Values(FailedLoginCase{"certificate", kCertPolicy, kNotSms},
                      FailedLoginCase{"code", kCodePolicy, kNotSms},
                      FailedLoginCase{"notConfigured", kUnknownPolicy, kUnknownMethod},
                      FailedLoginCase{"methodNotKnown", kOtherMethodPolicy, kUnknownMethod}),
    [](const ::testing::TestParamInfo<FailedLoginCase> &info) { return std::string(info.param.name); });

// --- NVX_ReLogin ---

Fields ReLoginHostRequest() { return With(HostRequest(), {{7, "pass-now"}, {18, "typed-again"}}); }

// The token and the code come from the login and are not replaced by a re-login: the answers bring
// TOK2 and TOK3, yet both re-logins send TOK1. Code 654321 and cid 77 differ from the fixture's
// defaults, so a default slipping in would fail.
TEST_F(LoginFlowTest, SmsReLoginTwiceSendsTheSameTokenAndTheLastCode) {
  TransportDouble_Push(0, Answer("Y", "TOK1").c_str());
  ASSERT_EQ(Login(kSmsPolicy, Join(HostRequest()), "654321", 77), NVX_RESULT_OK);
  TransportDouble_Push(0, Answer("Y", "TOK2").c_str());
  EXPECT_EQ(ReLogin(Join(ReLoginHostRequest())), NVX_RESULT_OK);
  TransportDouble_Push(0, Answer("Y", "TOK3").c_str());
  EXPECT_EQ(ReLogin(Join(ReLoginHostRequest())), NVX_RESULT_OK);

  ASSERT_EQ(Calls(), 3) << "three sends, no close";
  // Field 7 is not overridden and so stays "pass-now" from the new request, while the host's
  // "typed-again" in field 18 gives way to the code of the login.
  const Fields sent = With(ReLoginHostRequest(), {{11, "3"}, {14, "9"}, {15, "1"}, {18, "654321"}, {19, "3"},
                                                  {21, "alpha"}, {22, "TOK1"}});
  // Starts at 1 because call 0 is the login itself.
  for (int i = 1; i <= 2; ++i) {
    const TransportCall &send = Call(i);
    EXPECT_EQ(send.operation, kOpSendRequest) << i;
    EXPECT_EQ(send.cid, 77) << "kept from the login";
    EXPECT_EQ(send.hostHandle, 31) << "the re-login's own";
    EXPECT_EQ(send.hostHandle2, 12) << "kept";
    EXPECT_EQ(send.hostValue1, 13) << "kept";
    EXPECT_EQ(send.hostValue2, 14) << "kept";
    EXPECT_EQ(send.hostContext, 35) << "the re-login's own";
    EXPECT_EQ(send.hostValue3, 36) << "the re-login's own";
    EXPECT_EQ(std::string(send.request), Join(sent)) << i;
  }
  // One expected pair serves both re-logins, since the differing tokens TOK2 and TOK3 look the
  // same once masked.
  const Log relogin{Line(kRequest9, "77", Join(With(sent, {{7, "******"}, {18, "******"}, {22, "******"}}))),
                    Line(kAnswer9, "77", Answer("Y", "******"))};
  ASSERT_EQ(CapturedLog().size(), 6u);
  EXPECT_EQ(Log(CapturedLog().begin() + 2, CapturedLog().begin() + 4), relogin);
  EXPECT_EQ(Log(CapturedLog().begin() + 4, CapturedLog().end()), relogin);
  EXPECT_EQ(std::string(response), Answer("Y", "TOK3"));
}

TEST_F(LoginFlowTest, CodeReLoginResendsTheCodeOfTheLogin) {
  TransportDouble_Push(0, Answer("Y", "TOKC").c_str());
  ASSERT_EQ(Login(kCodePolicy, Join(HostRequest()), "111222"), NVX_RESULT_OK);
  TransportDouble_Push(0, Answer("Y").c_str());
  EXPECT_EQ(ReLogin(Join(ReLoginHostRequest())), NVX_RESULT_OK);
  // Field 19 is 1 here and 3 after an SMS login: the re-login repeats the method of the login it
  // follows.
  EXPECT_EQ(std::string(Call(1).request),
            Join(With(ReLoginHostRequest(), {{11, "3"}, {14, "9"}, {15, "1"}, {18, "111222"}, {19, "1"},
                                             {21, "alpha"}, {22, "TOKC"}})));
}

TEST_F(LoginFlowTest, ReLoginRefusedClosesOnce) {
  TransportDouble_Push(0, Answer("Y").c_str());
  ASSERT_EQ(Login(kSmsPolicy, Join(HostRequest())), NVX_RESULT_OK);
  TransportDouble_Push(0, Answer("N").c_str());
  EXPECT_EQ(ReLogin(Join(ReLoginHostRequest())), NVX_RESULT_REFUSED);
  // The login's send, the re-login's send and one close, which uses the cid remembered from the
  // login.
  ASSERT_EQ(Calls(), 3);
  EXPECT_EQ(Call(2).operation, kOpCloseConnection);
  EXPECT_EQ(Call(2).cid, 1234);
}

TEST_F(LoginFlowTest, ReLoginTransportErrorDoesNotClose) {
  TransportDouble_Push(0, Answer("Y").c_str());
  ASSERT_EQ(Login(kSmsPolicy, Join(HostRequest())), NVX_RESULT_OK);
  TransportDouble_Push(9, "");
  TransportDouble_SetErrorText("timeout");
  EXPECT_EQ(ReLogin(Join(ReLoginHostRequest())), NVX_RESULT_COMM);
  EXPECT_EQ(Closes(), 0);
  EXPECT_STREQ(response, "timeout");
  ASSERT_EQ(CapturedLog().size(), 4u);
  // Index 3 is the second line of the re-login; the two lines of the login and the re-login's
  // request come before it.
  EXPECT_EQ(CapturedLog()[3], Line(kCommError9, "1234", "timeout"));
}

// With no earlier login there is no remembered policy and the remembered cid is 0. The engine
// still closes, with that 0, and reports the same text as for an unknown policy.
TEST_F(LoginFlowTest, ReLoginBeforeAnyLoginFindsNoPolicyAndClosesCidZero) {
  EXPECT_EQ(ReLogin(Join(ReLoginHostRequest())), NVX_RESULT_FAILED);
  ASSERT_EQ(Calls(), 1);
  EXPECT_EQ(Call(0).operation, kOpCloseConnection);
  EXPECT_EQ(Call(0).cid, 0);
  EXPECT_EQ(std::string(response), std::string(kUnknownMethod) + ":");
  EXPECT_EQ(CapturedLog(), (Log{Report(kUnknownMethod)}));
}

TEST_F(LoginFlowTest, PreLoginClearsWhatAnEarlierLoginLeftForTheReLogin) {
  TransportDouble_Push(0, Answer("Y", "TOKL").c_str());
  // Cid 55, code 123456 and token TOKL are what must be gone after the pre-login.
  ASSERT_EQ(Login(kCodePolicy, Join(HostRequest()), "123456", 55), NVX_RESULT_OK);
  TransportDouble_Push(0, Answer("Y", "TOKP").c_str());
  ASSERT_EQ(PreLogin(kSmsPolicy, Join(HostRequest())), NVX_RESULT_OK);
  TransportDouble_Push(0, Answer("Y").c_str());
  EXPECT_EQ(ReLogin(Join(ReLoginHostRequest())), NVX_RESULT_OK);

  // The last call is taken because the pre-login's close lies between the sends: login, pre-login,
  // close, re-login, which makes it index 3.
  const TransportCall &send = Call(Calls() - 1);
  EXPECT_EQ(send.cid, 0) << "the pre-login's cid";
  EXPECT_EQ(send.hostHandle2, 22) << "the pre-login's value";
  // Field 19 is 3, from the SMS pre-login rather than the code login. Field 22 is empty, so TOKP
  // from the pre-login's answer is not kept either.
  EXPECT_EQ(std::string(send.request),
            Join(With(ReLoginHostRequest(),
                      {{11, "3"}, {14, "9"}, {15, "1"}, {18, ""}, {19, "3"}, {21, "alpha"}, {22, ""}})))
      << "no code and no token survive the pre-login";
}

}  // namespace
}  // namespace nvx::test
