// FirstCutField, the comparison behind the engine's room checks: a record as its fixed buffer holds it
// against the same writes without a bound, up to the last field that must arrive whole.
#include <gtest/gtest.h>

#include <string>

#include "record_room.h"

namespace nvx {
namespace {

TEST(FirstCutField, NamesTheFirstLeadingFieldTheBoundedRecordLost) {
  const struct {
    const char *name;
    std::string cut;
    std::string whole;
    int lastField;
    int expected;
  } rows[] = {
      {"same", "a|b|c|", "a|b|c|", 2, -1},
      {"cutAfterTheLastFieldThatCounts", "a|b|", "a|b|c|d|", 1, -1},
      // The last field that counts may lack its delimiter, as a record's last field may.
      {"lastFieldWithoutItsDelimiter", "a|b|cc", "a|b|cc|d|", 2, -1},
      {"lastFieldCut", "a|b|c", "a|b|cc|d|", 2, 2},
      {"earlierFieldCut", "a|bb", "a|bbb|c|", 2, 1},
      // A field lost to a cut and recreated empty by a later write.
      {"fieldRecreatedEmpty", "a||c|", "a|b|c|", 2, 1},
      // The bounded record's field goes on where the whole one's ends.
      {"fieldLongerThanMeant", "a|bX|c|", "a|b|c|", 1, 1},
      {"fewerFieldsThanCount", "a|b|", "a|b|", 5, -1},
      {"emptyRecords", "", "", 3, -1},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FirstCutField(row.cut.c_str(), row.whole.c_str(), row.lastField), row.expected);
  }
}

TEST(WholeRecord, TellsACutOnlyOnceTheBufferLostALeadingField) {
  char record[16] = "a|b|c|";
  WholeRecord check(record, sizeof record);
  check.Set(1, "bbbb");  // a|bbbb|c|: 9 characters
  EXPECT_EQ(check.FirstCut(2), -1);
  check.Set(3, "dddddd");  // a|bbbb|c|dddddd| would be 16: its last delimiter is cut
  EXPECT_STREQ(record, "a|bbbb|c|dddddd");
  EXPECT_EQ(check.FirstCut(3), -1) << "field 3 whole, only its delimiter lost";
  check.Set(1, "bbbbbbb");  // a|bbbbbbb|c|dddddd: field 3 cut to "ddd"
  EXPECT_EQ(check.FirstCut(2), -1);
  EXPECT_EQ(check.FirstCut(3), 3);
}

}  // namespace
}  // namespace nvx
