// The strict DER reader of the libgcrypt back end at the bounds of its length forms and its depth.
#include "der_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace nvx::refca::der {
namespace {

// Takes the length bytes as they are and the content size separately, so that a test can make the
// two disagree.
std::string Element(unsigned char tag, const std::string &lengthBytes, size_t contentSize) {
  return std::string(1, static_cast<char>(tag)) + lengthBytes + std::string(contentSize, 'x');
}

TEST(DerReader, ReadsOnlyTheShortestDefiniteLengths) {
  // Byte strings with a zero inside are built with an explicit size, since a plain literal would
  // end at the zero. Example: 82 01 00 means two length bytes, 1 * 256 + 0 = 256.
  const struct {
    const char *name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"short form, 0", Element(kOctetString, std::string("\x00", 1), 0), true},
      {"short form, 127", Element(kOctetString, "\x7f", 127), true},
      {"long form, 128", Element(kOctetString, "\x81\x80", 128), true},
      {"long form for 127", Element(kOctetString, "\x81\x7f", 127), false},
      {"long form with a leading zero", Element(kOctetString, std::string("\x82\x00\x80", 3), 128), false},
      {"two length bytes, 256", Element(kOctetString, std::string("\x82\x01\x00", 3), 256), true},
      {"indefinite length", Element(kOctetString, "\x80", 0) + std::string("\x00\x00", 2), false},
      {"five length bytes", Element(kOctetString, std::string("\x85\x01\x00\x00\x00\x00", 6), 0), false},
      {"one byte missing", Element(kOctetString, "\x05", 4), false},
      {"no length", std::string(1, static_cast<char>(kOctetString)), false},
      {"a many-byte tag", Element(0x1F, "\x01", 1), false},
  };
  for (const auto &c : cases) {
    Reader reader(c.bytes);
    std::string_view content;
    std::string_view whole;
    // The second read asks for tag 0x1F, so that row is refused for the tag's form and not merely
    // because another tag was expected. The accepted rows are all octet strings and stop at the
    // first read, which also sets whole.
    EXPECT_EQ(reader.Read(kOctetString, &content, &whole) || reader.Read(0x1F, &content), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(whole.size(), c.bytes.size()) << c.name;
      EXPECT_TRUE(reader.AtEnd()) << c.name;
    }
  }
}

TEST(DerReader, WellFormedNeedsOneWholeElementToItsDepth) {
  std::string nested = Element(kOctetString, "\x01", 1);
  // Starts with 3 bytes and adds 2 per level. The single length byte is a valid short form up to
  // 127, so this construction, with the extra level below, holds for a kMaxDepth of at most 62.
  for (int depth = 0; depth < kMaxDepth; ++depth) nested = "\x30" + std::string(1, static_cast<char>(nested.size())) + nested;
  EXPECT_TRUE(WellFormed(nested)) << kMaxDepth << " levels";
  EXPECT_FALSE(WellFormed("\x30" + std::string(1, static_cast<char>(nested.size())) + nested)) << "one more";
  EXPECT_FALSE(WellFormed(nested + "x")) << "bytes after it";
  // The outer length of 3 is right, but the inner string announces 2 bytes and has 1.
  EXPECT_FALSE(WellFormed(std::string("\x30\x03\x04\x02x", 5))) << "an inner element cut short";
  EXPECT_TRUE(WellFormed(std::string("\x30\x03\x04\x01x", 5)));
  EXPECT_FALSE(WellFormed(""));
}

TEST(DerReader, IntegersArePositiveAndShortest) {
  std::string_view magnitude;
  long value = 0;
  // The zero is needed here: without it the top bit of 0x80 would make the number negative.
  const std::string signByteFirst("\x00\x80", 2);
  EXPECT_TRUE(PositiveInteger(signByteFirst, &magnitude));
  EXPECT_EQ(magnitude, "\x80");
  EXPECT_FALSE(PositiveInteger(std::string("\x00\x7f", 2), &magnitude)) << "a needless zero";
  EXPECT_FALSE(PositiveInteger("\x80", &magnitude)) << "negative";
  EXPECT_FALSE(PositiveInteger("", &magnitude));
  // The largest value in 31 bits; one more needs the five-byte form refused below.
  EXPECT_TRUE(SmallInteger("\x7f\xff\xff\xff", &value));
  EXPECT_EQ(value, 0x7fffffffL);
  EXPECT_FALSE(SmallInteger(std::string("\x00\x80\x00\x00\x00", 5), &value)) << "beyond 31 bits";
  // 0x08 * 256 + 0 = 2048. The top bit of 0x08 is clear, so no leading zero is needed.
  EXPECT_TRUE(SmallInteger(std::string("\x08\x00", 2), &value));
  EXPECT_EQ(value, 2048);
}

}  // namespace
}  // namespace nvx::refca::der
