// The GBK byte classes and the forward scan built on them, at every edge of the classes (0x80 is a trail
// byte but no lead byte), and the base folder they find: the last separator of a path read character by
// character, so that the trail byte 0x5C of 誠 (D5 5C) is no backslash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gbk.h"
#include "login_engine.h"

namespace nvx {
namespace {

TEST(GbkClasses, LeadAndTrailBytesAtTheirEdges) {
  const struct {
    unsigned char byte;
    bool lead;
    bool trail;
  } rows[] = {{0x3F, false, false}, {0x40, false, true},  {0x5C, false, true}, {0x7E, false, true},
              {0x7F, false, false}, {0x80, false, true},  {0x81, true, true},  {0xFE, true, true},
              {0xFF, false, false}, {0x2F, false, false}, {0x00, false, false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(static_cast<int>(row.byte));
    EXPECT_EQ(gbk::IsLeadByte(row.byte), row.lead);
    EXPECT_EQ(gbk::IsTrailByte(row.byte), row.trail);
  }
}

TEST(GbkScan, FindsTheLastSeparatorCharacterByCharacter) {
  const struct {
    const char *name;
    std::string text;
    int last;
  } rows[] = {
      {"plain", "C:\\App\\x.exe", 6},
      {"trail0x5CIsNoSeparator", "C:\\App\\\xD5\x5C.exe", 6},
      {"trail0x5CThenSeparator", "C:\\App\\\xD5\x5C\\x.exe", 9},
      // 0x80 is no lead byte: the backslash after it is one.
      {"byte0x80BeforeASeparator", "C:\\\x80\\x.exe", 4},
      // 0x81 0x80 is one character; 0x80 as its trail takes nothing with it.
      {"lead0x81Trail0x80", "C:\\\x81\x80\\x.exe", 5},
      // A lead byte before a byte that is no trail byte stands alone.
      {"leadBeforeNonTrail", "C:\\\x81\x7F\\x", 5},
      {"leadAtTheEnd", "C:\\\x81", 2},
      {"none", "client.exe", -1},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(gbk::LastIndexOf(row.text.c_str(), '\\'), row.last);
  }
}

TEST(GbkScan, BaseFolderOfAnExecutableWhoseNameEndsInTrailByte0x5C) {
  char destination[kBaseFolderSize];
  std::memset(destination, 'Z', sizeof destination);
  ComputeBaseFolder("C:\\App\\\xD5\x5C.exe", '\\', "NVXdll", destination, sizeof destination);
  EXPECT_EQ(std::string(destination), "C:\\App\\NVXdll");
  ComputeBaseFolder("C:\\\xD5\x5C\\client.exe", '\\', "NVXdll", destination, sizeof destination);
  EXPECT_EQ(std::string(destination), "C:\\\xD5\x5C\\NVXdll");
  ComputeBaseFolder("/opt/\xD5\x5C/client", '/', "NVXdll", destination, sizeof destination);
  EXPECT_EQ(std::string(destination), "/opt/\xD5\x5C/NVXdll");
}

}  // namespace
}  // namespace nvx
