// The account lock and the SMS rate limit in process: requests handed to Dispatch as the transport would
// carry them. Failed attempts count until an accepted login or the lock's end, whatever comes between
// (a password change with the right password, a fresh SMS code); pre-logins per account are limited.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "dispatch.h"

namespace sim {
namespace {

// Columns are name, password, typed code and phone. Alice has a typed code for method 1 and a
// phone for method 3; bob has no typed code, as his one request is for an SMS.
const char kAccounts[] =
    "alice|alice-pw|111111|13800000001\n"
    "bob|bob-pw||13900000002\n";

// Googletest builds a new fixture for each test, so counts, locks and passwords do not carry over.
// The members are public because the functions in Bypass and the AccountsInParallel test call them
// from outside the class.
class AccountLock : public ::testing::Test {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(state.accounts.LoadText(kAccounts, &error)) << error;
    state.limits.lockAfter = 3;
    // Far above what the lock tests send, so a refusal there comes from the lock and not from the
    // SMS limit. The tests of the limit lower it themselves.
    state.limits.preLoginLimit = 1000;
  }

  // Uses the fixture's one connection, so this is for tests with a single thread; the parallel
  // tests call Dispatch with a ConnectionState per thread.
  Record Send(const Record &request) { return Dispatch(state, connection, request); }

  // Builds a 5001 request: the tests pass phase 1 for a pre-login, 2 for a login and 9 for a
  // re-login, which also needs the token set by the caller. It is static, so threads can build
  // requests without touching the fixture.
  static Record Login(const std::string &account, const std::string &password, int phase, int method,
                      const std::string &code) {
    Record r;
    r.Set(0, "T");
    r.Set(field::kAccount, account);
    r.Set(field::kFunction, "5001");
    r.Set(field::kPassword, password);
    r.Set(field::kPhase, std::to_string(phase));
    r.Set(field::kCode, code);
    r.Set(field::kMethod, std::to_string(method));
    return r;
  }
  static Record ChangePassword(const std::string &account, const std::string &current, const std::string &next) {
    Record r;
    r.Set(field::kAccount, account);
    r.Set(field::kFunction, "5002");
    r.Set(field::kPassword, current);
    r.Set(field::kNewPassword, next);
    return r;
  }
  Record PreLogin(const std::string &account, const std::string &password) {
    return Send(Login(account, password, 1, 3, ""));
  }
  // Reads the last issued code out of the account itself, without the account's mutex, so no other
  // thread may be sending requests. The account must be loaded, since the result of Find is not
  // checked.
  std::string SmsCode(const std::string &account) { return state.accounts.Find(account)->smsCode; }

  ServerState state;
  ConnectionState connection;
};

// Each way of putting something between wrong codes that used to clear the count.
struct Bypass {
  const char *name;
  int method;  // 1 typed code, 3 SMS
  // Sent before every wrong code; must be accepted.
  std::function<Record(AccountLock &)> between;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of Bypass.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const Bypass &b, std::ostream *out) { *out << b.name; }

class AccountLockBypass : public AccountLock, public ::testing::WithParamInterface<Bypass> {};

TEST_P(AccountLockBypass, WrongCodesLockTheAccountWhateverComesBetween) {
  const Bypass &b = GetParam();
  // An SMS login needs a code issued once; each wrong guess is of the code of the last pre-login.
  if (b.method == 3) {
    ASSERT_EQ(PreLogin("alice", "alice-pw").Get(field::kStatus), "Y");
  }
  // With a limit of 3 this makes three accepted steps and three wrong codes. The third wrong code
  // is still answered as a wrong code; the lock it sets shows from the next request on.
  for (int attempt = 1; attempt <= state.limits.lockAfter; ++attempt) {
    const Record between = b.between(*this);
    // Stops the test if the step was refused, because a refused step would say nothing about
    // whether an accepted one clears the count.
    ASSERT_EQ(between.Get(field::kStatus), "Y") << b.name << ": " << between.Text();
    const Record wrong = Send(Login("alice", "alice-pw", 2, b.method, "999999"));
    EXPECT_EQ(wrong.Get(field::kReason), std::to_string(kWrongCode)) << b.name << " attempt " << attempt;
  }
  // Locked: the right password and code are refused now.
  const std::string right = b.method == 1 ? "111111" : SmsCode("alice");
  // Everything in this request is right, so a count cleared by one of the steps above would let it
  // log in.
  const Record after = Send(Login("alice", "alice-pw", 2, b.method, right));
  EXPECT_EQ(after.Get(field::kReason), std::to_string(kAccountLocked)) << b.name << ": " << after.Text();
  EXPECT_EQ(Send(ChangePassword("alice", "alice-pw", "alice-pw")).Get(field::kReason),
            std::to_string(kAccountLocked))
      << b.name << ": a locked account's password cannot be changed either";
  EXPECT_EQ(PreLogin("alice", "alice-pw").Get(field::kReason), std::to_string(kAccountLocked))
      << b.name << ": a locked account gets no SMS";
}

// Both steps, the password change and the pre-login, are paired with both methods, since a count
// could be cleared on either method's path.
INSTANTIATE_TEST_SUITE_P(
    Bypasses, AccountLockBypass,
    ::testing::Values(
        Bypass{"the same password set again", 1,
               [](AccountLock &t) { return t.Send(AccountLock::ChangePassword("alice", "alice-pw", "alice-pw")); }},
        Bypass{"the same password set again, SMS method", 3,
               [](AccountLock &t) { return t.Send(AccountLock::ChangePassword("alice", "alice-pw", "alice-pw")); }},
        Bypass{"a fresh SMS code", 3, [](AccountLock &t) { return t.PreLogin("alice", "alice-pw"); }},
        Bypass{"an SMS code asked for, typed-code method", 1,
               [](AccountLock &t) { return t.PreLogin("alice", "alice-pw"); }}),
    [](const ::testing::TestParamInfo<Bypass> &info) {
      // Googletest allows only letters, digits and underscores in a test name, so "a fresh SMS
      // code" becomes a_fresh_SMS_code. Two names that differ only in punctuation would collide.
      std::string name;
      for (const char *p = info.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(AccountLock, AnAcceptedLoginClearsTheCount) {
  // Starting at 1 gives two wrong codes, one short of the limit of 3.
  for (int i = 1; i < state.limits.lockAfter; ++i) Send(Login("alice", "alice-pw", 2, 1, "999999"));
  ASSERT_EQ(Send(Login("alice", "alice-pw", 2, 1, "111111")).Get(field::kStatus), "Y");
  for (int i = 1; i < state.limits.lockAfter; ++i) Send(Login("alice", "alice-pw", 2, 1, "999999"));
  // If the accepted login had left the count at two, the first wrong code of the second loop would
  // have made three and this login would find the account locked.
  EXPECT_EQ(Send(Login("alice", "alice-pw", 2, 1, "111111")).Get(field::kStatus), "Y")
      << "the count started again after the accepted login";
}

TEST_F(AccountLock, ALockEndsAndTheCountStartsAgain) {
  state.limits.lockFor = std::chrono::seconds(1);
  // Starting at 0 gives exactly three wrong codes, enough to lock.
  for (int i = 0; i < state.limits.lockAfter; ++i) Send(Login("alice", "alice-pw", 2, 1, "999999"));
  ASSERT_EQ(Send(Login("alice", "alice-pw", 2, 1, "111111")).Get(field::kReason), std::to_string(kAccountLocked));
  // Outlasts the one-second lock by 100 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // One wrong code after the lock does not lock again; the right one logs in.
  EXPECT_EQ(Send(Login("alice", "alice-pw", 2, 1, "999999")).Get(field::kReason), std::to_string(kWrongCode));
  // Had the old count of three survived the lock, the wrong code just sent would have locked the
  // account again and this login would be refused.
  EXPECT_EQ(Send(Login("alice", "alice-pw", 2, 1, "111111")).Get(field::kStatus), "Y");
}

TEST_F(AccountLock, WrongPasswordsOfPasswordChangesCountTowardsTheLock) {
  for (int i = 0; i < state.limits.lockAfter; ++i) {
    // The attempt that reaches the limit is also answered with wrong credentials, so all three
    // answers are the same.
    EXPECT_EQ(Send(ChangePassword("alice", "guess", "x")).Get(field::kReason), std::to_string(kWrongCredentials));
  }
  // The count belongs to the account and not to the function: failures of 5002 lock out 5001 too,
  // even with the right password and code.
  EXPECT_EQ(Send(Login("alice", "alice-pw", 2, 1, "111111")).Get(field::kReason), std::to_string(kAccountLocked));
}

TEST_F(AccountLock, PreLoginsPerAccountAreLimitedWithinTheirWindow) {
  state.limits.preLoginLimit = 3;
  state.limits.preLoginWindow = std::chrono::seconds(1);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(PreLogin("alice", "alice-pw").Get(field::kStatus), "Y") << "pre-login " << i;
  const std::string lastCode = SmsCode("alice");

  const Record refused = PreLogin("alice", "alice-pw");
  EXPECT_EQ(refused.Get(field::kStatus), "N");
  EXPECT_EQ(refused.Get(field::kReason), std::to_string(kTooManyPreLogins));
  // The text is compared whole, so the wait has to come out as 1 s while the one-second window has
  // only just begun.
  EXPECT_EQ(refused.Get(field::kReasonText), "too many SMS requests, try again in 1 s");
  EXPECT_EQ(SmsCode("alice"), lastCode) << "no new code was issued";
  // The refused pre-login must leave the earlier code usable; a client that asks once too often
  // can still log in with what it has.
  EXPECT_EQ(Send(Login("alice", "alice-pw", 2, 3, lastCode)).Get(field::kStatus), "Y")
      << "the code sent before the limit still logs in";

  EXPECT_EQ(PreLogin("bob", "bob-pw").Get(field::kStatus), "Y") << "the limit is per account";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(PreLogin("alice", "alice-pw").Get(field::kStatus), "Y") << "the window has passed";
}

TEST_F(AccountLock, RefusedPreLoginsDoNotUseTheLimit) {
  state.limits.preLoginLimit = 1;
  // Five wrong passwords would reach the fixture's limit of 3, and the answers would turn into
  // kAccountLocked.
  state.limits.lockAfter = 100;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(PreLogin("alice", "wrong").Get(field::kReason), std::to_string(kWrongCredentials));
  }
  // Had the five refused requests been counted, the limit of 1 would be used up and this one
  // refused.
  EXPECT_EQ(PreLogin("alice", "alice-pw").Get(field::kStatus), "Y");
  // Shows that the limit of 1 was in force, so the acceptance before it means something.
  EXPECT_EQ(PreLogin("alice", "alice-pw").Get(field::kReason), std::to_string(kTooManyPreLogins));
}

// A re-login of the code and SMS methods needs the token of the last accepted login, with that login's
// method and code, within --token-seconds; the right token alone is not enough.
TEST_F(AccountLock, ReLoginNeedsTheTokensCodeAndMethodWithinItsValidity) {
  state.limits.tokenValidity = std::chrono::seconds(1);
  // Each case provokes three refusals; the high limit keeps the lock from answering in place of
  // kTokenRefused.
  state.limits.lockAfter = 100;
  struct Case {
    const char *name;
    int method;
  };
  for (const Case &c : {Case{"typed code", 1}, Case{"SMS code", 3}}) {
    if (c.method == 3) {
      ASSERT_EQ(PreLogin("alice", "alice-pw").Get(field::kStatus), "Y");
    }
    const std::string code = c.method == 1 ? "111111" : SmsCode("alice");
    const Record login = Send(Login("alice", "alice-pw", 2, c.method, code));
    ASSERT_EQ(login.Get(field::kStatus), "Y") << c.name;
    const std::string token = login.Get(field::kAnswerToken);
    // Repeats the login as phase 9 with the token just received, leaving method and code to the
    // caller so that one of them can be wrong at a time.
    const auto relogin = [&](int method, const std::string &withCode) {
      Record r = Login("alice", "alice-pw", 9, method, withCode);
      r.Set(field::kToken, token);
      return Send(r);
    };
    const std::string refused = std::to_string(kTokenRefused);
    // An accepted re-login answers with the same token, not with a new one.
    EXPECT_EQ(relogin(c.method, code).Get(field::kAnswerToken), token) << c.name << ": the right token and code";
    // The typed code 111111 is replaced by its neighbour 111112, an SMS code by 000000.
    EXPECT_EQ(relogin(c.method, code == "111111" ? "111112" : "000000").Get(field::kReason), refused)
        << c.name << ": the right token with another code";
    // 4 - method swaps the two methods: 1 gives 3 and 3 gives 1.
    EXPECT_EQ(relogin(4 - c.method, code).Get(field::kReason), refused)
        << c.name << ": the right token and code with the other method";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(relogin(c.method, code).Get(field::kReason), refused) << c.name << ": after the token's validity";
  }
}

// Many connections at once on one account: the lock check and the count are one step, so exactly
// --lock-after wrong codes are answered as such and every later attempt finds the account locked.
TEST_F(AccountLock, ParallelWrongCodesLockAfterExactlyTheLimit) {
  state.limits.lockAfter = 5;
  constexpr int kThreads = 16;
  constexpr int kAttempts = 20;
  std::atomic<int> wrongCode{0};
  std::atomic<int> locked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread has its own connection, so the account is what they compete for.
      ConnectionState own;
      for (int i = 0; i < kAttempts; ++i) {
        const Record a = Dispatch(state, own, Login("alice", "alice-pw", 2, 1, "999999"));
        if (a.Get(field::kReason) == std::to_string(kWrongCode)) ++wrongCode;
        if (a.Get(field::kReason) == std::to_string(kAccountLocked)) ++locked;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrongCode.load(), state.limits.lockAfter);
  // 16 threads with 20 attempts make 320 requests: 5 wrong codes and 315 refusals by the lock. A
  // larger first number would mean that threads passed the lock check before another's failure was
  // counted.
  EXPECT_EQ(locked.load(), kThreads * kAttempts - state.limits.lockAfter);
  // The lock is counted once, however many threads were at the limit together.
  EXPECT_EQ(state.counters.locks.load(), 1u);
}

// Logins of different accounts from many threads at once: each is served as if alone.
TEST(AccountsInParallel, LoginsOfManyAccountsAtOnceAreEachAccepted) {
  ServerState state;
  std::string accounts;
  constexpr int kThreads = 16;
  // Thread 3 gets the line "user3|pw3|12343|": its own name, password and typed code, and no
  // phone.
  for (int t = 0; t < kThreads; ++t) accounts += "user" + std::to_string(t) + "|pw" + std::to_string(t) + "|1234" + std::to_string(t) + "|\n";
  std::string error;
  ASSERT_TRUE(state.accounts.LoadText(accounts, &error)) << error;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ConnectionState own;
      const std::string n = std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        // Borrows the fixture's static builder; this test has its own ServerState with the default
        // limits.
        const Record a = Dispatch(state, own, AccountLock::Login("user" + n, "pw" + n, 2, 1, "1234" + n));
        if (a.Get(field::kStatus) != "Y" || a.Get(field::kAnswerToken).size() != 15) ++refused;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(state.counters.loginsAccepted.load(), 16u * 200u);
}

}  // namespace
}  // namespace sim
