// The challenge and random-number primitives over the crypto library.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto_double.h"
#include "login_engine.h"

namespace nvx {
namespace {

// Each test starts from a reset double, because the bytes, encode text, random number and call
// counts it holds are global. The expected default bytes 1 to 8 and the draw count of 1 below both
// depend on this.
class ChallengeTest : public ::testing::Test {
 protected:
  void SetUp() override { CryptoDouble_Reset(); }
};

TEST_F(ChallengeTest, CopiesEightBytesAndTheirPrintableText) {
  unsigned char challenge[9];
  std::memset(challenge, 0, sizeof challenge);
  char text[64] = {};
  MakeChallenge(challenge, sizeof challenge, text, sizeof text);
  // Eight bytes come from the double. The ninth is the zero from the memset, which MakeChallenge
  // does not touch.
  const unsigned char expected[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0};
  EXPECT_EQ(std::memcmp(challenge, expected, 9), 0);
  EXPECT_STREQ(text, "0102030405060708");
  EXPECT_EQ(CryptoDouble_Calls()->encodeOutSize, 32) << "the library is told its 32-byte text buffer";
}

TEST_F(ChallengeTest, AZeroByteShortensTheChallengeButNotItsText) {
  // With the zero at index 2, reading the challenge as a string ends after 0x41 0x42, "AB", while
  // the text still shows all eight bytes as 16 digits.
  const unsigned char bytes[8] = {0x41, 0x42, 0x00, 0x44, 0x45, 0x46, 0x47, 0x48};
  CryptoDouble_SetRandomBytes(bytes);
  unsigned char challenge[9] = {};
  char text[64] = {};
  MakeChallenge(challenge, sizeof challenge, text, sizeof text);
  EXPECT_STREQ(reinterpret_cast<char *>(challenge), "AB");
  EXPECT_EQ(challenge[3], 0x44) << "all eight bytes are copied, zero byte included";
  EXPECT_STREQ(text, "4142004445464748");
}

TEST_F(ChallengeTest, TextIsCutToTextSizeAndTheLastChallengeByteIsLeftAlone) {
  unsigned char challenge[9];
  std::memset(challenge, 0xEE, sizeof challenge);
  char text[16];
  std::memset(text, 'Z', sizeof text);
  // A text size of 8 leaves room for seven characters and the NUL, so text[8] is the first byte
  // that must stay 'Z'.
  MakeChallenge(challenge, sizeof challenge, text, 8);
  EXPECT_STREQ(text, "0102030");
  EXPECT_EQ(text[8], 'Z');
  EXPECT_EQ(challenge[8], 0xEE) << "byte challengeSize - 1 stays as the caller left it";
}

TEST_F(ChallengeTest, PrintableTextLongerThanTheLibraryBufferIsBounded) {
  CryptoDouble_SetEncodeText("0123456789012345678901234567890123456789");  // cut by the 32-byte buffer
  unsigned char challenge[9] = {};
  char text[64] = {};
  MakeChallenge(challenge, sizeof challenge, text, sizeof text);
  EXPECT_EQ(std::strlen(text), 31u);
}

TEST_F(ChallengeTest, RandomIntIsWhatTheLibraryDrew) {
  CryptoDouble_SetRandomInt(-42);
  EXPECT_EQ(RandomInt(), -42);
  EXPECT_EQ(CryptoDouble_Calls()->random, 1);
}

}  // namespace
}  // namespace nvx
