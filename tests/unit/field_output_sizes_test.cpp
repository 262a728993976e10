// GetField and GetFieldOf fill exactly the outSize bytes they are given, whatever that size: the field
// (cut to outSize - 1 bytes), then zeros to the end; nothing before out and nothing past outSize. Output
// buffers of 16 to 64 bytes are cleared by a path of their own, so every size around those edges counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "field_record.h"

namespace nvx {
namespace {

constexpr int kGuard = 16;
constexpr int kLargest = 80;

using Reader = int (*)(const std::string &record, int index, char *out, int outSize);

int ReadNulTerminated(const std::string &record, int index, char *out, int outSize) {
  return GetField(record.c_str(), index, out, outSize, '|');
}

int ReadSized(const std::string &record, int index, char *out, int outSize) {
  return GetFieldOf(record.data(), static_cast<int>(record.size()), index, out, outSize, '|');
}

TEST(FieldOutputSizes, EveryByteOfOutIsTheFieldOrZeroAndNoneBeyond) {
  const struct {
    const char *name;
    Reader read;
  } readers[] = {{"GetField", ReadNulTerminated}, {"GetFieldOf", ReadSized}};
  for (const auto &reader : readers) {
    for (int outSize = 1; outSize <= kLargest; ++outSize) {
      for (const int length : {0, 1, outSize - 2, outSize - 1, outSize, outSize + 7}) {
        if (length < 0) continue;
        const std::string field(static_cast<size_t>(length), 'f');
        for (const int index : {0, 1}) {
          const std::string record = index == 0 ? field + "|tail|" : "head|" + field + "|";
          char buffer[kGuard + kLargest + kGuard];
          std::memset(buffer, 'Z', sizeof buffer);
          char *out = buffer + kGuard;
          EXPECT_GT(reader.read(record, index, out, outSize), 0);
          const int kept = length < outSize - 1 ? length : outSize - 1;
          const std::string where = std::string(reader.name) + " outSize " + std::to_string(outSize) + " length " +
                                    std::to_string(length) + " index " + std::to_string(index);
          for (int i = 0; i < kGuard; ++i) ASSERT_EQ(buffer[i], 'Z') << where << ": byte " << i - kGuard;
          for (int i = 0; i < kept; ++i) ASSERT_EQ(out[i], 'f') << where << ": byte " << i;
          for (int i = kept; i < outSize; ++i) ASSERT_EQ(out[i], '\0') << where << ": byte " << i;
          for (int i = outSize; i < kLargest + kGuard; ++i) ASSERT_EQ(out[i], 'Z') << where << ": byte " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace nvx
