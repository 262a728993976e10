// GetField and SetField on the records of every delimiter.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "field_record.h"

namespace nvx {
namespace {

// Checks the field reader and writer on delimited records, first on hand-written rows, then
// against slow models of the same rules. A row of either parameterized suite becomes one test with
// its own buffer, filled with 'Z' so that a byte written out of range shows up. The model
// namespace repeats GetField and SetField one byte at a time; the exhaustive tests run both sides
// over the same small records and compare whole buffers, 'Z' bytes included. Only the sign of
// GetField's result is compared, except for a null out, which must give exactly 0.
struct GetCase {
  const char *name;
  const char *text;
  int index;
  int outSize;
  char delimiter;
  bool changed;          // out was written
  const char *expected;  // its text when written
  bool positive;
};

class GetFieldTest : public ::testing::TestWithParam<GetCase> {};

// The check splits on c.changed because a positive result does not mean the field was found: index
// 3 of "a|b|c|" gives a positive result, yet all 32 bytes must still be 'Z'.
TEST_P(GetFieldTest, ReadsTheFieldOrLeavesOutAlone) {
  const GetCase &c = GetParam();
  char out[32];
  std::memset(out, 'Z', sizeof out);
  const int result = GetField(c.text, c.index, out, c.outSize, c.delimiter);
  EXPECT_EQ(result > 0, c.positive);
  if (c.changed) {
    EXPECT_STREQ(out, c.expected);
    // Starts at the end of the text, so terminator and padding are both covered: for "a" with
    // outSize 16, bytes 1 to 15 must be zero.
    for (int i = static_cast<int>(std::strlen(c.expected)); i < c.outSize; ++i) EXPECT_EQ(out[i], '\0') << i;
    // Reads the byte just after the output range, so a row's outSize has to stay below the 32
    // bytes of out.
    EXPECT_EQ(out[c.outSize], 'Z') << "nothing past outSize";
  } else {
    for (char ch : out) EXPECT_EQ(ch, 'Z');
  }
}

// A final delimiter closes the last field and opens no empty one after it, so "abc|" has no field
// 1, while the "||" in "a||c|" does enclose an empty field 1. One byte of outSize is kept for the
// terminator: 2 leaves "a" of "abc", and 1 leaves an empty text.
INSTANTIATE_TEST_SUITE_P(
    Examples, GetFieldTest,
    ::testing::Values(GetCase{"first", "a|b|c|", 0, 16, '|', true, "a", true},
                      GetCase{"third", "a|b|c|", 2, 16, '|', true, "c", true},
                      GetCase{"absent", "a|b|c|", 3, 16, '|', false, "", true},
                      GetCase{"unterminatedLast", "a|b|c", 2, 16, '|', true, "c", true},
                      GetCase{"emptyMiddle", "a||c|", 1, 16, '|', true, "", true},
                      GetCase{"onlyDelimiter", "|", 0, 16, '|', true, "", true},
                      GetCase{"afterOnlyDelimiter", "|", 1, 16, '|', false, "", true},
                      GetCase{"afterFinalDelimiter", "abc|", 1, 16, '|', false, "", true},
                      GetCase{"cutToOutSize", "abc", 0, 2, '|', true, "a", true},
                      GetCase{"noRoomAtAll", "abc", 0, 1, '|', true, "", true},
                      GetCase{"emptyText", "", 0, 16, '|', false, "", false},
                      GetCase{"hashRecord", "5#1#6#", 0, 16, '#', true, "5", true},
                      GetCase{"commaList", "Alpha,alpha,1", 2, 16, ',', true, "1", true}),
    [](const ::testing::TestParamInfo<GetCase> &info) { return std::string(info.param.name); });

TEST(GetField, NullOutGivesZero) { EXPECT_EQ(GetField("a|b|", 0, nullptr, 16, '|'), 0); }

// The text in before must fit in recordSize - 1 bytes, the part of the record that SetField may
// write. A text that fills this part completely has no terminator inside it.
struct SetCase {
  const char *name;
  const char *before;
  int index;
  const char *value;
  int recordSize;
  char delimiter;
  const char *after;
};

class SetFieldTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetFieldTest, WritesTheRecordWithinItsSize) {
  const SetCase &c = GetParam();
  char record[1100];
  std::memset(record, 'Z', sizeof record);
  // Zeros the writable part only; the byte at recordSize - 1 keeps its 'Z', which the last
  // expectation relies on.
  std::memset(record, 0, static_cast<size_t>(c.recordSize - 1));
  std::memcpy(record, c.before, std::strlen(c.before));
  SetField(c.value, static_cast<int>(std::strlen(c.value)), c.index, record, c.recordSize, c.delimiter);
  // The length is bounded because a full record has no NUL before its last byte: "a|Y|c|" with
  // recordSize 7 fills bytes 0 to 5, and byte 6 is 'Z'.
  EXPECT_EQ(std::string(record, strnlen(record, static_cast<size_t>(c.recordSize - 1))), c.after);
  for (int i = static_cast<int>(std::strlen(c.after)); i < c.recordSize - 1; ++i) EXPECT_EQ(record[i], '\0') << i;
  EXPECT_EQ(record[c.recordSize - 1], 'Z') << "the last byte is never written";
}

// Text after the last delimiter survives only while a field before it is replaced: "a|b|c" keeps
// its c when field 1 is set, but setting field 3 drops it and gives "a|b||X|". Cuts fall at
// recordSize - 1 characters: with 8, the nine characters of "a|XYZW|c|" shrink to the seven of
// "a|XYZW|".
INSTANTIATE_TEST_SUITE_P(
    Examples, SetFieldTest,
    ::testing::Values(SetCase{"replaceMiddle", "a|b|c|", 1, "X", 32, '|', "a|X|c|"},
                      SetCase{"replaceFirst", "a|b|c|", 0, "X", 32, '|', "X|b|c|"},
                      SetCase{"emptyValue", "a|b|c|", 1, "", 32, '|', "a||c|"},
                      SetCase{"longerValue", "a|b|c|", 1, "XYZ", 32, '|', "a|XYZ|c|"},
                      SetCase{"appendNext", "a|b|c|", 3, "X", 32, '|', "a|b|c|X|"},
                      SetCase{"appendWithGap", "a|b|c|", 5, "X", 32, '|', "a|b|c|||X|"},
                      SetCase{"unterminatedSurvives", "a|b|c", 1, "X", 32, '|', "a|X|c"},
                      SetCase{"unterminatedReplaced", "a|b|c", 2, "X", 32, '|', "a|b|X|"},
                      SetCase{"unterminatedDropped", "a|b|c", 3, "X", 32, '|', "a|b||X|"},
                      SetCase{"emptyRecord", "", 0, "X", 32, '|', "X|"},
                      SetCase{"emptyRecordGap", "", 2, "X", 32, '|', "||X|"},
                      SetCase{"noDelimiterFirst", "abc", 0, "X", 32, '|', "X|"},
                      SetCase{"noDelimiterSecond", "abc", 1, "X", 32, '|', "|X|"},
                      SetCase{"farField", "a|b|", 7, "X", 32, '|', "a|b||||||X|"},
                      SetCase{"cutReplace", "a|b|c|", 1, "XYZW", 8, '|', "a|XYZW|"},
                      SetCase{"cutAppend", "a|b|c|", 3, "XYZW", 8, '|', "a|b|c|X"},
                      SetCase{"passwordMask", "a|b|c", 7, "******", 1024, '|', "a|b||||||******|"},
                      SetCase{"hashGap", "5#1#", 3, "9", 32, '#', "5#1##9#"},
                      SetCase{"sameLengthValue", "a|bbb|c|", 1, "XYZ", 32, '|', "a|XYZ|c|"},
                      SetCase{"shorterValue", "a|bbbb|c|", 1, "X", 32, '|', "a|X|c|"},
                      SetCase{"shorterValueUnterminated", "a|bbbb|cc", 1, "", 32, '|', "a||cc"},
                      SetCase{"appendDropsLongTail", "a|bcdefgh", 2, "X", 32, '|', "a||X|"},
                      SetCase{"fullRecordSameLength", "a|b|c|", 1, "Y", 7, '|', "a|Y|c|"}),
    [](const ::testing::TestParamInfo<SetCase> &info) { return std::string(info.param.name); });

TEST(SetField, FullRecordLosesItsTailWhenAFieldGrows) {
  char record[16] = {};
  // Replacing a by XYZ makes 17 characters out of 15, so the last two, "|h", fall off.
  std::memcpy(record, "a|b|c|d|e|f|g|h", 15);  // exactly recordSize - 1 characters
  SetField("XYZ", 3, 0, record, sizeof record, '|');
  EXPECT_STREQ(record, "XYZ|b|c|d|e|f|g");
  EXPECT_EQ(record[15], '\0');
}

// Fifteen delimiters are present and field 22 needs 22 before it, so seven are added as the gap
// and one more closes the empty field itself.
TEST(SetField, EmptyFieldTwentyTwoOfAFifteenFieldRequestAddsEightDelimiters) {
  char record[1024] = {};
  std::string text;
  for (int i = 0; i < 15; ++i) text += "f|";
  std::memcpy(record, text.data(), text.size());
  SetField("", 0, 22, record, sizeof record, '|');
  EXPECT_EQ(std::string(record), text + "||||||||");
}

TEST(SetField, ValueTakenFromTheRecordItselfIsReadBeforeTheRecordChanges) {
  char record[32] = {};
  std::memcpy(record, "abc|de|", 7);
  // Value and record overlap here. The value's own delimiters are copied as they are, so the
  // result is "abc|", then "abc|de|", then the delimiter that ended field 1.
  SetField(record, 7, 1, record, sizeof record, '|');  // field 1 ('de') becomes the whole old text
  EXPECT_STREQ(record, "abc|abc|de||");
}

// The field functions against a plain byte-by-byte model of their rules, over every record of up to
// six characters drawn from 'a', '|', '#', every field up to 7 and small buffers: a faster scan must give
// the same bytes and the same yes/no result.
namespace model {

// Here prev is the position of the last delimiter passed and count the index of the last field
// completed. outSize must be at least 1, or the copy length would be negative.
bool GetField(const std::string &text, int index, char *out, int outSize, char delimiter) {
  const int n = static_cast<int>(text.size());
  if (n == 0) return false;
  int prev = -1;
  int count = -1;
  for (int i = 0; i < n; ++i) {
    const bool atDelimiter = text[i] == delimiter;
    if (!atDelimiter && i != n - 1) continue;
    // A field ends before its delimiter, or after the last character when none follows: in "a|b",
    // field 1 ends at 3 and its length is 3 - 2 = 1.
    const int end = atDelimiter ? i : i + 1;
    if (++count == index) {
      std::memset(out, 0, static_cast<size_t>(outSize));
      const int length = std::min(end - (prev + 1), outSize - 1);
      std::memcpy(out, text.data() + prev + 1, static_cast<size_t>(length));
      return true;
    }
    prev = end;
  }
  // An index beyond the last field leaves out untouched and still counts as success; only an empty
  // text gives false.
  return true;
}

std::string SetField(const std::string &text, const std::string &value, int index, int recordSize,
                     char delimiter) {
  // q is the last delimiter before the wanted field, e the one that ends it and d the number seen.
  // With e still -1 after the scan, the field is unterminated or absent.
  int q = -1, e = -1, d = 0;
  for (int i = 0; i < static_cast<int>(text.size()) && i < recordSize - 1; ++i) {
    if (text[i] != delimiter) continue;
    if (++d == index + 1) {
      e = i;
      break;
    }
    q = i;
  }
  std::string work = text.substr(0, static_cast<size_t>(q + 1));
  if (e >= 0) {
    work += value + text.substr(static_cast<size_t>(e));
  } else {
    // The text after q is dropped and the gap filled: for field 3 of "a|b|c", d is 2, so "a|b|"
    // gains one delimiter, the value and its closing delimiter.
    work += std::string(static_cast<size_t>(std::max(0, index - d)), delimiter) + value + delimiter;
  }
  return work.substr(0, static_cast<size_t>(recordSize - 1));
}

}  // namespace model

// Extends each record shorter than six characters by each of three letters, giving 1 + 3 + 9 + 27
// + 81 + 243 + 729 = 1093 records. The loop goes by index because push_back may move the vector's
// storage, which would break iterators.
std::vector<std::string> SmallRecords() {
  std::vector<std::string> records{""};
  for (size_t begin = 0; begin < records.size(); ++begin) {
    if (records[begin].size() == 6) continue;
    for (char c : {'a', '|', '#'}) records.push_back(records[begin] + c);
  }
  return records;
}

// The '#' in the records is ordinary text here, as the delimiter passed is '|'. Comparing all 16
// bytes checks the text, the zero padding and the untouched rest at once.
TEST(FieldRecordModel, GetFieldReadsAsTheByteByByteRule) {
  for (const std::string &text : SmallRecords()) {
    for (int index = 0; index <= 7; ++index) {
      for (int outSize : {1, 2, 3, 8}) {
        char expected[16], actual[16];
        std::memset(expected, 'Z', sizeof expected);
        std::memset(actual, 'Z', sizeof actual);
        const bool positive = model::GetField(text, index, expected, outSize, '|');
        EXPECT_EQ(GetField(text.c_str(), index, actual, outSize, '|') > 0, positive) << text << " " << index;
        EXPECT_EQ(std::string(actual, sizeof actual), std::string(expected, sizeof expected))
            << "'" << text << "' field " << index << " outSize " << outSize;
        // Refilled so that bytes left by GetField can't pass for output of GetFieldOf.
        std::memset(actual, 'Z', sizeof actual);
        EXPECT_EQ(GetFieldOf(text.c_str(), static_cast<int>(text.size()), index, actual, outSize, '|') > 0, positive);
        EXPECT_EQ(std::string(actual, sizeof actual), std::string(expected, sizeof expected))
            << "GetFieldOf '" << text << "' field " << index << " outSize " << outSize;
      }
    }
  }
}

TEST(FieldRecordModel, SetFieldWritesAsTheByteByByteRule) {
  for (const std::string &text : SmallRecords()) {
    for (int index = 0; index <= 7; ++index) {
      // "XY|" carries a delimiter of its own, which must be copied like any other character.
      for (const char *value : {"", "X", "XY|", "XYZW"}) {
        for (int recordSize : {1, 2, 4, 8, 12}) {
          if (static_cast<int>(text.size()) > recordSize - 1) continue;  // the record holds its text
          char record[16];
          std::memset(record, 'Z', sizeof record);
          std::memset(record, 0, static_cast<size_t>(std::max(0, recordSize - 1)));
          std::memcpy(record, text.data(), text.size());
          SetField(value, static_cast<int>(std::strlen(value)), index, record, recordSize, '|');
          std::string expected = model::SetField(text, value, index, recordSize, '|');
          // Pads the model's text with zeros up to recordSize - 1 and with 'Z' from there on, so
          // stale characters left behind a shortened record also count as a difference.
          expected.resize(static_cast<size_t>(std::max(0, recordSize - 1)), '\0');
          expected.resize(sizeof record, 'Z');
          EXPECT_EQ(std::string(record, sizeof record), expected)
              << "'" << text << "' field " << index << " value '" << value << "' recordSize " << recordSize;
        }
      }
    }
  }
}

// No field has a negative number: the value is written as a field after the last delimiter, as for a field
// one past the last (no run of empty fields).
TEST(SetField, NegativeIndexAddsNoEmptyFields) {
  char record[16] = "a|b|";
  SetField("X", 1, -1, record, sizeof record, '|');
  EXPECT_EQ(std::string(record, sizeof record), std::string("a|b|X|\0\0\0\0\0\0\0\0\0\0", 16));
}

// A null record, or one of no bytes, is left alone, and so is the value.
TEST(SetField, NullRecordChangesNothing) {
  char value[] = "X|Y|";
  SetField(value, 4, 0, nullptr, 16, '|');
  SetField(value, 4, 1, nullptr, 0, '|');
  EXPECT_STREQ(value, "X|Y|");
  for (const int size : {0, -1}) {
    char record[8] = "a|b|";
    SetField(value, 4, 0, record, size, '|');
    EXPECT_EQ(std::string(record, sizeof record), std::string("a|b|\0\0\0\0", 8)) << "size " << size;
  }
}

}  // namespace
}  // namespace nvx

namespace nvx {
namespace {

// The scanner reads aligned 16-byte blocks: texts at every offset from a 16-byte boundary, with fields
// ending on either side of a block's edge, read as the byte-by-byte model reads them; GetFieldOf stops at
// its length although delimiters follow it in the same block.
TEST(FieldRecordBlocks, EveryAlignmentAndBlockEdgeReadsAndWritesAsTheModel) {
  alignas(16) char buffer[96];
  for (int offset = 0; offset < 16; ++offset) {
    for (int length : {0, 1, 14, 15, 16, 17, 31, 32, 33, 47}) {
      for (int every : {1, 3, 16}) {
        std::string text;
        for (int i = 0; i < length; ++i) text += (i + 1) % every == 0 ? '|' : static_cast<char>('a' + i % 26);
        for (int index : {0, 1, 2, 5, 15, 16, 40}) {
          std::memset(buffer, '|', sizeof buffer);  // delimiters beyond a bounded text must not count
          std::memcpy(buffer + offset, text.data(), text.size());
          char expected[24], actual[24];
          std::memset(expected, 'Z', sizeof expected);
          std::memset(actual, 'Z', sizeof actual);
          model::GetField(text, index, expected, sizeof expected, '|');
          GetFieldOf(buffer + offset, length, index, actual, sizeof actual, '|');
          EXPECT_EQ(std::string(actual, sizeof actual), std::string(expected, sizeof expected))
              << "GetFieldOf offset " << offset << " '" << text << "' field " << index;
          buffer[offset + length] = '\0';
          std::memset(actual, 'Z', sizeof actual);
          GetField(buffer + offset, index, actual, sizeof actual, '|');
          EXPECT_EQ(std::string(actual, sizeof actual), std::string(expected, sizeof expected))
              << "GetField offset " << offset << " '" << text << "' field " << index;

          const int recordSize = 48;
          std::memset(buffer, 0, sizeof buffer);
          std::memcpy(buffer + offset, text.data(), text.size());
          SetField("XY", 2, index, buffer + offset, recordSize, '|');
          std::string written = model::SetField(text, "XY", index, recordSize, '|');
          written.resize(recordSize - 1, '\0');
          EXPECT_EQ(std::string(buffer + offset, static_cast<size_t>(recordSize - 1)), written)
              << "SetField offset " << offset << " '" << text << "' field " << index;
        }
      }
    }
  }
}

}  // namespace
}  // namespace nvx
