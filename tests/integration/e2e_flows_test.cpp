// Code, SMS and re-login flows end to end: the engine loaded from the test's own folder, the reference
// transport, and a login server simulator of the test's own on a free port of 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_host.h"
#include "sim_process.h"

namespace {

// Turns each entry of the included list into a constexpr char array, then drops the macro.
#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "e2e.texts_gbk.inc"
#undef NVX_TEXT

using e2e::Field;
using e2e::GuardedBuffer;
using e2e::Log;
using e2e::TestAccount;

// Used for the endpoint's answer size and for the response buffers, so the two limits agree.
constexpr int kAnswerSize = 1024;
// Field counts from 0: in "NVX|5001|2|N|4|wrong code|" field 3 is "N" and field 4 is the reason
// "4".
constexpr int kTokenField = 39;

// The answer as the engine logs it: field 39 (the re-login token) as "******".
std::string Masked(const std::string &answer) {
  // An answer without a token must come back unchanged: rfind of an empty text returns the end of
  // the string, and the stars would be appended there. With a token, the last match is replaced,
  // so an equal text in an earlier field stays.
  const std::string token = Field(answer, kTokenField);
  if (token.empty()) return answer;
  const size_t at = answer.rfind(token);
  return answer.substr(0, at) + "******" + answer.substr(at + token.size());
}

std::string Cid(intptr_t cid) { return "(CID=" + std::to_string(cid) + "):"; }

// Every test gets its own simulator, started by the constructor of sim_, so failed attempts, locks
// and sent codes do not carry over to the next test. The host with the loaded engine is only
// referenced, not owned. Tests open their own connections, because whether a connection survives a
// call is part of what they check.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sim_.port(), 0) << sim_.Output();
    endpoint_ = host_.transport.OpenEndpoint("127.0.0.1", sim_.port(), 5000, kAnswerSize);
    ASSERT_NE(endpoint_, 0);
    Log().Mark();
  }
  void TearDown() override {
    host_.transport.CloseEndpoint(endpoint_);
    EXPECT_EQ(sim_.Stop(), 0) << "the simulator did not stop cleanly";
  }

  // The code is passed apart from the account, so that a test can send a wrong one or one read
  // from the simulator.
  int Login(intptr_t cid, const TestAccount &account, const std::string &code, int policy, GuardedBuffer &response,
            int serial = 1) {
    const std::string request = e2e::Request(account, serial);
    return host_.engine.Login(cid, endpoint_, 0, 0, 0, request.c_str(), code.c_str(), policy, response.data(),
                              response.size(), 0, 0);
  }
  // Takes no connection: the engine uses one of its own, logged as CID=0. The code is empty
  // because none has been sent yet.
  int PreLogin(const TestAccount &account, GuardedBuffer &response) {
    const std::string request = e2e::Request(account, 1);
    return host_.engine.PreLogin(endpoint_, 0, 0, 0, request.c_str(), "", e2e::kSmsPolicy, response.data(),
                                 response.size(), 0, 0);
  }
  // Takes no connection either: the engine goes back to the one of the last login, as the logged
  // CID shows.
  int ReLogin(const TestAccount &account, GuardedBuffer &response, int serial) {
    const std::string request = e2e::Request(account, serial);
    return host_.engine.ReLogin(endpoint_, request.c_str(), response.data(), response.size(), 0, 0);
  }
  bool IsOpen(intptr_t cid) { return host_.transport.IsOpen(cid) != 0; }

  // No credential of the list appears anywhere in the day's log.
  static void ExpectNotInLog(const std::vector<std::string> &secrets) {
    for (const auto &secret : secrets) {
      ASSERT_FALSE(secret.empty());
      EXPECT_TRUE(e2e::LogLinesContaining(secret).empty()) << "in the clear in the day's log: " << secret;
    }
  }

  e2e::Host &host_ = e2e::TheHost();
  e2e::SimProcess sim_;
  intptr_t endpoint_ = 0;
};

TEST_F(EndToEnd, CodeLoginIsAcceptedWithATokenAndLoggedMasked) {
  const intptr_t cid = host_.transport.OpenConnection(endpoint_);
  GuardedBuffer response(kAnswerSize);

  ASSERT_EQ(Login(cid, e2e::kAlice, e2e::kAlice.typedCode, e2e::kCodePolicy, response), NVX_RESULT_OK);

  const std::string answer = response.Text();
  EXPECT_EQ(Field(answer, 3), "Y");
  EXPECT_EQ(Field(answer, 5), "login accepted");
  // Read from the host's buffer, where the token is in the clear; the log check below needs the
  // real value.
  const std::string token = Field(answer, kTokenField);
  EXPECT_EQ(token.size(), 15u);
  EXPECT_TRUE(IsOpen(cid)) << "an accepted login leaves the connection open";
  EXPECT_TRUE(response.GuardIntact());

  const std::vector<std::string> lines = Log().LinesSinceMark();
  ASSERT_EQ(lines.size(), 2u);
  // The password (field 7) and the typed code (field 18) are starred. Field 14 is the phase: 2
  // here, 1 for a pre-login, 9 for a re-login.
  EXPECT_EQ(lines[0], std::string(kRequest2) + Cid(cid) + "E2E|alice|e2e|5001|1|||******||||3|||2|1|||******|1||nvxsim|");
  EXPECT_EQ(lines[1], std::string(kAnswer2) + Cid(cid) + Masked(answer));
  ExpectNotInLog({e2e::kAlice.password, e2e::kAlice.typedCode, token});
  host_.transport.Close(cid);
}

TEST_F(EndToEnd, SmsPreLoginLoginAndTwoReLoginsKeepOneToken) {
  GuardedBuffer response(kAnswerSize);
  ASSERT_EQ(PreLogin(e2e::kBob, response), NVX_RESULT_OK);
  EXPECT_EQ(Field(response.Text(), 5), "code sent");
  EXPECT_EQ(Field(response.Text(), 6), "139****0002");
  EXPECT_FALSE(IsOpen(0)) << "the pre-login ends its own connection";
  const std::vector<std::string> preLines = Log().LinesSinceMark();
  ASSERT_EQ(preLines.size(), 2u);
  // Field 18 is empty instead of starred, as there is no code to hide.
  EXPECT_EQ(preLines[0], std::string(kRequest1) + Cid(0) + "E2E|bob|e2e|5001|1|||******||||3|||1|1||||3||nvxsim|");
  // The answer is compared unmasked because a pre-login's answer carries no token.
  EXPECT_EQ(preLines[1], std::string(kAnswer1) + Cid(0) + response.Text());

  // The simulator stands in for the phone: the code it sent is taken from there.
  const std::string code = sim_.LastSmsCode("bob");
  ASSERT_EQ(code.size(), 6u) << sim_.Output();
  const intptr_t cid = host_.transport.OpenConnection(endpoint_);
  ASSERT_EQ(Login(cid, e2e::kBob, code, e2e::kSmsPolicy, response), NVX_RESULT_OK);
  const std::string token = Field(response.Text(), kTokenField);
  ASSERT_EQ(token.size(), 15u);

  // The login used serial 1, so the re-logins go on with 2 and 3. Marking the log in each round
  // keeps the count at two lines, one request and one answer.
  for (int serial = 2; serial <= 3; ++serial) {
    Log().Mark();
    ASSERT_EQ(ReLogin(e2e::kBob, response, serial), NVX_RESULT_OK) << response.Text();
    EXPECT_EQ(Field(response.Text(), 5), "re-login accepted");
    EXPECT_EQ(Field(response.Text(), kTokenField), token) << "re-login " << serial;
    const std::vector<std::string> lines = Log().LinesSinceMark();
    ASSERT_EQ(lines.size(), 2u);
    // The CID is the login's, though ReLogin was not given it. The request ends with one more
    // starred field than a login's.
    EXPECT_EQ(lines[0], std::string(kRequest9) + Cid(cid) + "E2E|bob|e2e|5001|" + std::to_string(serial) +
                            "|||******||||3|||9|1|||******|3||nvxsim|******|");
    EXPECT_EQ(lines[1], std::string(kAnswer9) + Cid(cid) + Masked(response.Text()));
  }
  EXPECT_TRUE(IsOpen(cid));
  EXPECT_TRUE(response.GuardIntact());
  // Searches the whole day's log, not just the lines since the last mark, so the pre-login and the
  // login are covered too.
  ExpectNotInLog({e2e::kBob.password, code, token});
  host_.transport.Close(cid);
}

TEST_F(EndToEnd, WrongCodeIsRefusedAndTheEngineClosesTheConnection) {
  const intptr_t cid = host_.transport.OpenConnection(endpoint_);
  GuardedBuffer response(kAnswerSize);

  EXPECT_EQ(Login(cid, e2e::kAlice, "000000", e2e::kCodePolicy, response), NVX_RESULT_REFUSED);

  // The refusal reaches the host whole: "N" in field 3, reason 4 and its text.
  EXPECT_EQ(response.Text(), "NVX|5001|2|N|4|wrong code|");
  EXPECT_FALSE(IsOpen(cid));
  ExpectNotInLog({e2e::kAlice.password, "000000"});
}

TEST_F(EndToEnd, AnSmsCodeLogsInOnce) {
  GuardedBuffer response(kAnswerSize);
  ASSERT_EQ(PreLogin(e2e::kBob, response), NVX_RESULT_OK);
  const std::string code = sim_.LastSmsCode("bob");
  ASSERT_EQ(Login(host_.transport.OpenConnection(endpoint_), e2e::kBob, code, e2e::kSmsPolicy, response), NVX_RESULT_OK);

  // A new connection, so that the used code is the one thing that can fail. Reason 5 is also what
  // a login gets when no code was ever sent.
  const intptr_t again = host_.transport.OpenConnection(endpoint_);
  EXPECT_EQ(Login(again, e2e::kBob, code, e2e::kSmsPolicy, response), NVX_RESULT_REFUSED);
  EXPECT_EQ(Field(response.Text(), 4), "5") << response.Text();
  EXPECT_FALSE(IsOpen(again));
}

TEST_F(EndToEnd, ReLoginAfterARefusedLoginIsRefused) {
  const intptr_t cid = host_.transport.OpenConnection(endpoint_);
  GuardedBuffer response(kAnswerSize);
  ASSERT_EQ(Login(cid, e2e::kCarol, "111111", e2e::kCodePolicy, response), NVX_RESULT_REFUSED);

  // The engine closed cid: the re-login's send finds no connection.
  EXPECT_EQ(ReLogin(e2e::kCarol, response, 2), NVX_RESULT_COMM);
  // The cid in the text is the refused login's: the engine still tries that connection and opens
  // no other.
  EXPECT_EQ(response.Text(), "VUVuravE: unknown connection (cid " + std::to_string(cid) + ")");
}

TEST_F(EndToEnd, FiveFailedAttemptsLockTheAccount) {
  GuardedBuffer response(kAnswerSize);
  // Each attempt needs a new connection because a refusal closes the old one; the failures still
  // add up, so they are counted by account.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    ASSERT_EQ(Login(host_.transport.OpenConnection(endpoint_), e2e::kCarol, "000000", e2e::kCodePolicy, response),
              NVX_RESULT_REFUSED)
        << "attempt " << attempt;
  }
  // The sixth attempt carries the right code, so only the lock can refuse it, with reason 6
  // instead of 4.
  EXPECT_EQ(Login(host_.transport.OpenConnection(endpoint_), e2e::kCarol, e2e::kCarol.typedCode, e2e::kCodePolicy,
                  response),
            NVX_RESULT_REFUSED);
  EXPECT_EQ(Field(response.Text(), 4), "6");
  // Only the beginning is compared; whatever follows "account locked" is left open.
  EXPECT_EQ(Field(response.Text(), 5).rfind("account locked", 0), 0u) << response.Text();
}

TEST_F(EndToEnd, RefusalsSayWhy) {
  struct Case {
    const char *name;
    TestAccount account;
    const char *code;
    int policy;
    const char *reason;
  };
  // The accounts written out here leave their own code empty, since Login is given the code column
  // instead.
  const Case cases[] = {
      {"unknown account", {"zed", "zed-pw", ""}, "318272", e2e::kCodePolicy, "3"},
      {"wrong password", {"alice", "not-alices", ""}, "318272", e2e::kCodePolicy, "3"},
      {"SMS login without a code sent", e2e::kDave, "123456", e2e::kSmsPolicy, "5"},
  };
  for (const Case &c : cases) {
    // A fresh buffer for each case, so an answer left by the previous one cannot satisfy the
    // check.
    GuardedBuffer response(kAnswerSize);
    EXPECT_EQ(Login(host_.transport.OpenConnection(endpoint_), c.account, c.code, c.policy, response),
              NVX_RESULT_REFUSED)
        << c.name;
    EXPECT_EQ(Field(response.Text(), 4), c.reason) << c.name << ": " << response.Text();
  }
  GuardedBuffer response(kAnswerSize);
  // The same account gets reason 5 when it logs in without a code, but 8 when it asks for one.
  EXPECT_EQ(PreLogin(e2e::kDave, response), NVX_RESULT_REFUSED) << "an account without a phone gets no SMS";
  EXPECT_EQ(Field(response.Text(), 4), "8");
}

}  // namespace
