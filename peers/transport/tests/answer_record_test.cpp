// Putting the hook's output into an answer field: the field replaced in place, missing fields added.
#include <gtest/gtest.h>

#include "answer_record.h"

namespace {

// Checks ReplaceField on short records and on a 40-field answer; fields are counted from 0 and
// separated by bars.
struct Case {
  const char *name;
  const char *record;
  int index;
  const char *expected;
};

// Index 3 on "a|b|" first needs an empty field 2, which gives "a|b||X|"; the case name is printed
// on a mismatch.
TEST(ReplaceField, ReplacesInPlaceOrAddsTheMissingFields) {
  const Case cases[] = {
      {"middle field", "a|b|c|", 1, "a|X|c|"},
      {"empty field", "a||c|", 1, "a|X|c|"},
      {"last field", "a|b|", 1, "a|X|"},
      {"unterminated last field stays unterminated", "a|b", 1, "a|X"},
      {"field just past the end", "a|", 1, "a|X|"},
      {"fields added", "a|b|", 3, "a|b||X|"},
      {"unterminated last field kept before the added ones", "a|b", 3, "a|b||X|"},
      {"empty record", "", 0, "X|"},
      {"field 0", "a|b|", 0, "X|b|"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(vuv::ReplaceField(c.record, c.index, "X"), c.expected) << c.name;
  }
}

TEST(ReplaceField, AnAnswerOfFortyFieldsGetsItsField31) {
  std::string answer = "NVX|5001|2|Y|";
  // The prefix holds fields 0 to 3, so starting at 4 puts each fN at index N.
  for (int i = 4; i < 40; ++i) answer += "f" + std::to_string(i) + "|";
  const std::string replaced = vuv::ReplaceField(answer, vuv::kHookOutputField, "payload");
  EXPECT_EQ(replaced.find("|f30|payload|f32|"), answer.find("|f30|f31|f32|"));
  // "f31" gives up 3 characters and "payload" brings 7.
  EXPECT_EQ(replaced.size(), answer.size() - 3 + 7);
}

}  // namespace
