// The reference crypto library through its exported functions, as the engine calls them. The same
// tables run against the Linux and the Win32 build, so both must give the same random-free outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "crypto.h"
#include "xsafe_results.h"

namespace {

// One known answer: deciphering proof with key must give the plainLength bytes of plain.
struct Proof {
  const char *name;
  const char *key;
  int plainLength;
  const char *plain;
  const char *proof;  // base64 of IV and ciphertext
};

const Proof kProofs[] = {
#include "known_answers.inc"
};

// Looks a vector up by name, so that a test does not depend on the table's order. An unknown name
// throws, which fails the test that asked for it.
const Proof &ProofNamed(const std::string &name) {
  for (const Proof &p : kProofs) {
    if (name == p.name) return p;
  }
  throw std::runtime_error("no proof " + name);
}

// The explicit length keeps NUL bytes inside the data, where a string built from the pointer alone
// would stop at the first one.
std::string Bytes(const char *data, int length) { return std::string(data, static_cast<size_t>(length)); }

// Decodes a proof text into bytes as the engine does (256-byte buffer).
std::string Decode(const char *text) {
  unsigned char out[256] = {};
  int size = sizeof out;
  EXPECT_EQ(xPEMDecode(text, static_cast<int>(std::strlen(text)), out, &size), XSAFE_OK) << text;
  return std::string(reinterpret_cast<char *>(out), static_cast<size_t>(size));
}

// What one xDecryptData call left behind, kept so that a test can check the result code, the
// reported size and the buffer together.
struct Deciphered {
  int result;
  int size;
  std::string text;  // up to the NUL
};

// outSize is the size told to the library, not the size of the real buffer. It must stay within
// the 512 bytes of out; the spare room lets the tests try 127, 128 and 129 on the same array.
Deciphered Decipher(const std::string &in, const char *key, int outSize) {
  unsigned char out[512];
  // The filler makes a missing NUL visible: an output that was not emptied would come back as
  // question marks instead of an empty text.
  std::memset(out, '?', sizeof out);
  int size = outSize;
  Deciphered d;
  d.result = xDecryptData(reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()), out,
                          &size, key);
  d.size = size;
  // The search for the NUL stops at outSize, so an unterminated output yields outSize characters
  // and no read goes past the array. Plain texts compared through this field must not hold a NUL
  // themselves.
  d.text = std::string(reinterpret_cast<char *>(out), strnlen(reinterpret_cast<char *>(out), outSize));
  return d;
}

// --- Printable encoding -------------------------------------------------------------------------------

struct Encoding {
  const char *bytes;
  int length;
  const char *text;
};

// The first seven rows grow by one byte each and so pass through every padding case. The
// eight-byte row holds a NUL and bytes above 0x7f, which is why the length is stored apart; the
// last two consist only of the digits for 62 and 63.
const Encoding kEncodings[] = {
    {"", 0, ""},
    {"f", 1, "Zg=="},
    {"fo", 2, "Zm8="},
    {"foo", 3, "Zm9v"},
    {"foob", 4, "Zm9vYg=="},
    {"fooba", 5, "Zm9vYmE="},
    {"foobar", 6, "Zm9vYmFy"},
    {"\x00\xff\x10\x80\x7f\x01\xfe\x3e", 8, "AP8QgH8B/j4="},
    {"\xfb\xef\xbe", 3, "++++"},
    {"\xff\xff\xff", 3, "////"},
};

// Each row is run in both directions, so encoder and decoder are checked against the fixed text
// and not merely against each other.
TEST(PrintableEncoding, EncodesAndDecodesTheTable) {
  for (const Encoding &e : kEncodings) {
    char text[32];
    std::memset(text, '?', sizeof text);
    // The longest text in the table has 12 characters, so 32 leaves ample room for the NUL.
    int size = 32;
    EXPECT_EQ(xPEMEncode(reinterpret_cast<const unsigned char *>(e.bytes), e.length, text, &size), XSAFE_OK);
    EXPECT_STREQ(text, e.text);
    EXPECT_EQ(size, static_cast<int>(std::strlen(e.text))) << "the size comes back as the text's length";

    unsigned char bytes[256];
    int count = sizeof bytes;
    EXPECT_EQ(xPEMDecode(e.text, static_cast<int>(std::strlen(e.text)), bytes, &count), XSAFE_OK) << e.text;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), static_cast<size_t>(count)), Bytes(e.bytes, e.length));
  }
}

TEST(PrintableEncoding, EightBytesNeedThirteenBytesOfOutput) {
  const unsigned char challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  char text[32];
  std::memset(text, '?', sizeof text);
  // Eight bytes make three groups of four characters, the last one padded: 12 characters, and 13
  // with the NUL.
  int size = 13;
  EXPECT_EQ(xPEMEncode(challenge, 8, text, &size), XSAFE_OK);
  EXPECT_STREQ(text, "AQIDBAUGBwg=");

  std::memset(text, '?', sizeof text);
  // One byte less holds all the characters but not the NUL, and that already counts as too small.
  size = 12;
  EXPECT_EQ(xPEMEncode(challenge, 8, text, &size), XSAFE_TOO_SMALL) << "no room for the NUL: not cut";
  EXPECT_STREQ(text, "");
  EXPECT_EQ(size, 0);
}

// Decoded bytes are a count and not a text, so no room for a NUL is needed: 8 characters give 6
// bytes, and a size of exactly 6 is enough.
TEST(PrintableEncoding, DecodingRespectsTheOutputSize) {
  unsigned char bytes[8];
  std::memset(bytes, 0xAA, sizeof bytes);
  int count = 6;
  EXPECT_EQ(xPEMDecode("Zm9vYmFy", 8, bytes, &count), XSAFE_OK);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(bytes[6], 0xAA) << "nothing written beyond the decoded bytes";

  // One byte too few fails as a whole; the five bytes that would fit are not reported.
  count = 5;
  EXPECT_EQ(xPEMDecode("Zm9vYmFy", 8, bytes, &count), XSAFE_TOO_SMALL);
  EXPECT_EQ(count, 0);
}

TEST(PrintableEncoding, RefusesTextsThatAreNotCanonical) {
  // Each byte string has one accepted text. In "Zh==" the second digit is 33, binary 100001: its
  // top two bits complete the "f" and the other four must be zero, as they are in "Zg==". In
  // "Zm9=" the third digit is 61, binary 111101, whose last two bits must be zero.
  const char *const bad[] = {
      "Zg=",        // not a multiple of four
      "Zh==",       // unused bits set: another text of "f"
      "Zm9=",       // the same with one '='
      "Z===",       // three pads
      "Zm=v",       // pad inside a group
      "Zm9v====",   // a whole group of pads
      "Zg==Zm8=",   // padding before the end
      "Zm9v\n",     // a line break
      "Zm9v Zm9v",  // a blank
      "Zm-v",       // the URL-safe alphabet
      "@@@@",
  };
  for (const char *text : bad) {
    unsigned char bytes[16];
    int count = sizeof bytes;
    EXPECT_EQ(xPEMDecode(text, static_cast<int>(std::strlen(text)), bytes, &count), XSAFE_MALFORMED) << text;
    EXPECT_EQ(count, 0) << text;
  }
}

// The length decides where the text ends, not a NUL: 4 of the 8 characters give only the first
// group.
TEST(PrintableEncoding, DecodesOnlyTheGivenLength) {
  unsigned char bytes[16];
  int count = sizeof bytes;
  EXPECT_EQ(xPEMDecode("Zm9vYmFy", 4, bytes, &count), XSAFE_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), static_cast<size_t>(count)), "foo");
}

// --- Random source ------------------------------------------------------------------------------------

TEST(RandomSource, WritesEightBytesAndNoMore) {
  unsigned char a[16];
  unsigned char b[16];
  // Bytes 8 to 15 keep this pattern unless the function writes beyond its eight.
  std::memset(a, 0x5C, sizeof a);
  std::memset(b, 0x5C, sizeof b);
  EXPECT_EQ(xGenRandom8Bytes(a), XSAFE_OK);
  EXPECT_EQ(xGenRandom8Bytes(b), XSAFE_OK);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(a[i], 0x5C) << "byte " << i;
  // Equal draws would be a chance of 1 in 2^64, so equality means the source is stuck.
  EXPECT_NE(std::memcmp(a, b, 8), 0) << "two draws of 64 bits";
}

TEST(RandomSource, IntegersStayWithinEightDecimalDigits) {
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    // The start value lies outside the range, so a call that reports success without storing
    // anything fails the check for 0 below.
    int value = -7;
    ASSERT_EQ(xGenRandom(&value), XSAFE_OK);
    ASSERT_GE(value, 0);
    ASSERT_LT(value, XSAFE_RANDOM_LIMIT);
    seen.insert(value);
  }
  // Among 2000 draws from 100000000 values about 0.02 equal pairs are expected (2000 * 1999 / 2 /
  // 100000000), so ten repeats are far beyond chance.
  EXPECT_GT(seen.size(), 1990u) << "draws repeat far more often than chance";
  EXPECT_EQ(xGenRandom(nullptr), XSAFE_BAD_ARGUMENT);
}

// --- Deciphering the server's proof -------------------------------------------------------------------

TEST(Decipher, KnownAnswersThroughTheEnginesBuffers) {
  for (const Proof &p : kProofs) {
    // This vector does not fit the 128 bytes used here; ThePlainTextAndItsNulMustFit covers it.
    if (std::string(p.name) == "one_too_long") continue;
    const Deciphered d = Decipher(Decode(p.proof), p.key, 128);
    EXPECT_EQ(d.result, XSAFE_OK) << p.name;
    EXPECT_EQ(d.size, p.plainLength) << p.name;
    EXPECT_EQ(d.text, Bytes(p.plain, p.plainLength)) << p.name;
  }
}

TEST(Decipher, ThePlainTextAndItsNulMustFit) {
  const Proof &fit = ProofNamed("longest_fit");
  EXPECT_EQ(Decipher(Decode(fit.proof), fit.key, 128).result, XSAFE_OK) << "127 characters and the NUL";
  const Deciphered cut = Decipher(Decode(fit.proof), fit.key, 127);
  EXPECT_EQ(cut.result, XSAFE_TOO_SMALL);
  EXPECT_EQ(cut.text, "") << "nothing is cut: the output is empty";
  EXPECT_EQ(cut.size, 0);

  const Proof &longer = ProofNamed("one_too_long");
  EXPECT_EQ(Decipher(Decode(longer.proof), longer.key, 128).result, XSAFE_TOO_SMALL);
  // One byte more makes the same proof pass, which shows that only the size was in the way.
  const Deciphered roomy = Decipher(Decode(longer.proof), longer.key, 129);
  EXPECT_EQ(roomy.result, XSAFE_OK);
  EXPECT_EQ(roomy.text, Bytes(longer.plain, longer.plainLength));
}

TEST(Decipher, RefusesWrongKeysAndDamagedInput) {
  const Proof &p = ProofNamed("eight_bytes");
  const std::string good = Decode(p.proof);
  std::string flipped = good;
  // Changing one ciphertext bit scrambles the whole deciphered block, and with it the padding.
  flipped[flipped.size() - 1] = static_cast<char>(flipped[flipped.size() - 1] ^ 0x01);
  // The refusals come from different checks: the last three inputs already fail on their length,
  // the first three only after deciphering. The test therefore asks for any failure, not for one
  // code.
  struct Case {
    const char *name;
    std::string in;
    const char *key;
  } cases[] = {
      {"another key", good, "refca-proof-kez"},
      {"empty key", good, ""},
      {"last byte flipped", flipped, p.key},
      {"one byte short", good.substr(0, good.size() - 1), p.key},
      {"the IV alone", good.substr(0, 16), p.key},
      {"nothing", std::string(), p.key},
  };
  for (const Case &c : cases) {
    const Deciphered d = Decipher(c.in, c.key, 128);
    EXPECT_NE(d.result, XSAFE_OK) << c.name;
    EXPECT_EQ(d.text, "") << c.name;
    EXPECT_EQ(d.size, 0) << c.name;
  }
}

TEST(Decipher, RefusesMissingArguments) {
  const std::string in = Decode(ProofNamed("eight_bytes").proof);
  // The first byte is set so that the check for 0 below proves the output was emptied even though
  // the key was refused.
  unsigned char out[128] = {'?'};
  int size = sizeof out;
  EXPECT_EQ(xDecryptData(reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()), out,
                         &size, nullptr),
            XSAFE_BAD_ARGUMENT);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(size, 0);
}

}  // namespace
