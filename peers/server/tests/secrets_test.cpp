// Codes and tokens: drawn from the system's source unless a test seeds the thread's draws.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "secrets.h"

namespace {

TEST(Secrets, TokensAndCodesHaveTheirLengthAndAlphabet) {
  const std::string token = sim::NewToken();
  EXPECT_EQ(token.size(), sim::kTokenLength);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"), std::string::npos);
  const std::string code = sim::NewSmsCode();
  EXPECT_EQ(code.size(), sim::kSmsCodeLength);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
}

TEST(Secrets, UnseededSourcesNeverRepeatEachOther) {
  // Two sources of their own, and two threads: each draws fresh system bytes, so no two tokens agree.
  sim::SecretRandom first, second;
  std::set<std::string> tokens = {sim::NewToken(first), sim::NewToken(second)};
  std::string fromThread;
  std::thread([&fromThread] { fromThread = sim::NewToken(); }).join();
  tokens.insert(fromThread);
  tokens.insert(sim::NewToken());
  EXPECT_EQ(tokens.size(), 4u);
}

TEST(Secrets, ASeededSourceRepeatsForTestsAndTheFuzzer) {
  sim::SecretRandom first, second;
  first.seed(42);
  second.seed(42);
  EXPECT_EQ(sim::NewToken(first), sim::NewToken(second));
  EXPECT_EQ(sim::NewSmsCode(first), sim::NewSmsCode(second));
}

}  // namespace
