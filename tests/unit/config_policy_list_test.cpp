// The policy list as the host receives it from NVX_GetNVXpolicyList: 2244 bytes, little-endian, built by
// position. The fixtures under tests/fixtures/ini are read on both targets against the same expected
// bytes, written here without the engine's own structures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "qvNorvessa.h"

namespace nvx::test {
namespace {

// Each NVX_TEXT(n, t) entry of the include becomes a char array n holding t. The macro has to be
// defined before the include and is dropped right after it.
#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "config.texts_gbk.inc"
#undef NVX_TEXT

// A 4-byte count and 16 items of 140 bytes: 4 + 16 * 140 = 2244.
constexpr size_t kListSize = 2244;
// Three 4-byte numbers and a 128-byte name: 12 + 128 = 140.
constexpr size_t kItemSize = 140;
constexpr size_t kGuardSize = 256;
// Not zero, so that stray zero filling after the list shows up as well as stray text.
constexpr unsigned char kGuard = 0xA5;

struct Item {
  int32_t id;
  int32_t loginMethod;
  int32_t option;
  std::string name;
};

// Writes the low byte first by shifting, so the expected bytes do not depend on the byte order of
// the machine running the test. 260 becomes 4, 1, 0, 0. The cast to unsigned keeps the shifts well
// defined for negative values.
void PutInt32(std::string *bytes, size_t at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Starts from zeros, so the comparison also demands zeros in unused items and after each name. The
// count is passed separately and is not checked against the number of items. Names must stay
// within 127 characters to keep their NUL inside the item.
std::string ExpectedList(int32_t count, const std::vector<Item> &items) {
  std::string bytes(kListSize, '\0');
  PutInt32(&bytes, 0, count);
  for (size_t k = 0; k < items.size(); ++k) {
    // Item 0 starts at byte 4, right after the count, and item 1 at byte 144.
    const size_t at = 4 + kItemSize * k;
    PutInt32(&bytes, at, items[k].id);
    PutInt32(&bytes, at + 4, items[k].loginMethod);
    PutInt32(&bytes, at + 8, items[k].option);
    // Replaces as many bytes as the name has, so the string keeps its 2244 bytes.
    bytes.replace(at + 12, items[k].name.size(), items[k].name);
  }
  return bytes;
}

// Fetches the list into the start of a guard region and proves nothing after its 2244 bytes was written.
std::string FetchList() {
  std::vector<unsigned char> region(kListSize + kGuardSize, kGuard);
  EXPECT_EQ(NVX_GetNVXpolicyList(region.data()), 1);
  for (size_t i = kListSize; i < region.size(); ++i) {
    EXPECT_EQ(region[i], kGuard) << "byte " << i << " after the list was written";
  }
  return std::string(region.begin(), region.begin() + kListSize);
}

// Shows the first differing item instead of 2244 bytes.
void ExpectSameList(const std::string &actual, const std::string &expected) {
  // A failed ASSERT returns from this function, so the loop never indexes past the end of a
  // shorter string.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (actual[i] != expected[i]) {
      // Turns the byte position into item and offset: byte 156 gives (156 - 4) / 140 = item 1,
      // offset 12, the start of its name. Bytes 0 to 3 belong to the count and are reported as
      // item -1.
      ADD_FAILURE() << "first difference at byte " << i << " (item " << (i < 4 ? -1 : static_cast<int>((i - 4) / kItemSize))
                    << ", offset " << (i < 4 ? i : (i - 4) % kItemSize) << "): "
                    << static_cast<int>(static_cast<unsigned char>(actual[i])) << " instead of "
                    << static_cast<int>(static_cast<unsigned char>(expected[i]));
      return;
    }
  }
}

using PolicyListTest = EngineFixture;

TEST_F(PolicyListTest, NoFileGivesAnEmptyList) {
  Init();
  ExpectSameList(FetchList(), ExpectedList(0, {}));
}

// Methods and suppliers alone produce no items; only rows of SupplierPolicy are counted.
TEST_F(PolicyListTest, EmptyConfigurationGivesAnEmptyList) {
  WriteIni("[SafePolicy]\n1=Code\n[SafeSupplier]\n1=Alpha,alpha,1\n");
  Init();
  ExpectSameList(FetchList(), ExpectedList(0, {}));
}

TEST_F(PolicyListTest, ExampleConfiguration) {
  WriteIni("[SafePolicy]\n1=Code\n2=Certificate\n3=SMS\n[SafeSupplier]\n1=Alpha,alpha,1\n[SupplierPolicy]\n1=1,2\n2=1,3\n");
  Init();
  std::string expected(kListSize, '\0');
  // The bytes are spelled out here instead of going through ExpectedList, so a mistake in that
  // helper cannot hide one in the engine. They hold the count 2, then id 1, method 2 and option 1,
  // which puts the first name at byte 16.
  const unsigned char head[] = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  expected.replace(0, sizeof head, reinterpret_cast<const char *>(head), sizeof head);
  expected.replace(16, 16, "AlphaCertificate");
  const unsigned char second[] = {2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
  expected.replace(144, sizeof second, reinterpret_cast<const char *>(second), sizeof second);
  expected.replace(156, 8, "AlphaSMS");
  ExpectSameList(FetchList(), expected);
}

// The rows stand in the file as 3, 1, 2 and are listed as 1, 2, 3: item k is filled from the
// policy whose id is k + 1.
TEST_F(PolicyListTest, ItemsFollowTheIdsNotTheFileOrder) {
  WriteIni("[SafePolicy]\n1=Code\n2=Cert\n3=SMS\n[SafeSupplier]\n1=A,a,5\n[SupplierPolicy]\n3=1,3\n1=1,1\n2=1,2\n");
  Init();
  ExpectSameList(FetchList(), ExpectedList(3, {{1, 1, 5, "ACode"}, {2, 2, 5, "ACert"}, {3, 3, 5, "ASMS"}}));
}

// Two rows give a count of 2, so only ids 1 and 2 are looked up. Id 2 has no row and yields an
// item with just its id, and the row with id 3 is never reached.
TEST_F(PolicyListTest, GapInTheIdsGivesAnEmptyItemAndDropsTheLast) {
  WriteIni("[SafePolicy]\n1=Code\n3=SMS\n[SafeSupplier]\n1=A,a,5\n[SupplierPolicy]\n1=1,1\n3=1,3\n");
  Init();
  ExpectSameList(FetchList(), ExpectedList(2, {{1, 1, 5, "ACode"}, {2, 0, 0, ""}}));
}

// Supplier 9 has no row, so the name is the method's alone and the option is the default 1, not
// the 5 of supplier 1.
TEST_F(PolicyListTest, PolicyWithoutSupplierHasOptionOne) {
  WriteIni("[SafePolicy]\n3=SMS\n[SafeSupplier]\n1=A,a,5\n[SupplierPolicy]\n1=9,3\n");
  Init();
  ExpectSameList(FetchList(), ExpectedList(1, {{1, 3, 1, "SMS"}}));
}

// The second Init doubles the two rows, so the count is 4 and ids 1 to 4 are looked up. Ids 1 and
// 2 find their first row; 3 and 4 exist nowhere and stay empty.
TEST_F(PolicyListTest, SecondInitListsTheDoubledRowsByPosition) {
  WriteIni("[SafePolicy]\n1=Code\n[SafeSupplier]\n1=A,a,5\n[SupplierPolicy]\n1=1,1\n2=1,1\n");
  Init();
  Init();
  ExpectSameList(FetchList(), ExpectedList(4, {{1, 1, 5, "ACode"}, {2, 1, 5, "ACode"}, {3, 0, 0, ""}, {4, 0, 0, ""}}));
}

TEST_F(PolicyListTest, SeventeenPoliciesListSixteen) {
  std::string ini = "[SafePolicy]\n1=Code\n[SafeSupplier]\n1=A,a,2\n[SupplierPolicy]\n";
  for (int id = 1; id <= 17; ++id) ini += std::to_string(id) + "=1,1\n";
  WriteIni(ini);
  Init();
  std::vector<Item> items;
  for (int id = 1; id <= 16; ++id) items.push_back({id, 1, 2, "ACode"});
  ExpectSameList(FetchList(), ExpectedList(16, items));

  // Nor does the build write past the block inside the engine (the fixture rebuilds the engine after).
  LoginEngine &engine = TheEngine();
  // The guard region is the engine's own memory behind the block. It is capped at the engine's
  // last byte, so the memset below stays inside the object.
  unsigned char *after = reinterpret_cast<unsigned char *>(&engine.policyList) + sizeof(PolicyList);
  const size_t rest = static_cast<size_t>(reinterpret_cast<unsigned char *>(&engine) + sizeof engine - after);
  const size_t guard = rest < kGuardSize ? rest : kGuardSize;
  // A seventeenth item would take 140 bytes, so the guard must be at least that long to catch all
  // of it.
  ASSERT_GE(guard, kItemSize);
  std::memset(after, kGuard, guard);
  engine.BuildPolicyList();
  for (size_t i = 0; i < guard; ++i) ASSERT_EQ(after[i], kGuard) << "byte " << i << " after the block";
}

TEST_F(PolicyListTest, NullBufferIsLeftAlone) {
  Init();
  EXPECT_EQ(NVX_GetNVXpolicyList(nullptr), 1);
}

// The fixture files, on both targets (the Win32 run reads them through the real profile API).
struct FixtureCase {
  // Path below the ini folder of the fixtures; the test's name is made from it too.
  const char *file;
  int32_t count;
  std::vector<Item> items;
};

std::vector<FixtureCase> FixtureCases() {
  // For cuts.ini: 100 supplier characters leave room for 27 of the method's name in the 127 that a
  // joined name may hold.
  const std::string s100(100, 'S');
  return {
      {"parity/example.ini", 2, {{1, 2, 1, "AlphaCertificate"}, {2, 3, 1, "AlphaSMS"}}},
      {"parity/dialect.ini",
       5,
       {{1, 1, 1, "Alpha Code, typed"},
        {2, 3, 1, "Alpha SMS"},
        {3, 2, 7, "BetaCertificate"},
        {4, 2, 1, "Certificate"},
        {5, 1, 3, "HashCode, typed"}}},
      {"parity/utf8_mark.ini", 1, {{1, 1, 1, "AlphaCode"}}},
      {"parity/cuts.ini",
       4,
       {{1, 1, 2, s100 + std::string(27, 'M')},
        {2, 2, 1, std::string(127, 'T')},
        {3, 1, 7, std::string(127, 'x')},
        {4, 1, 0, std::string(127, 'y')}}},
      {"parity/sparse.ini", 2, {{1, 1, 5, "AlphaCode"}, {2, 0, 0, ""}}},
      {"sample/Norvessa.ini",
       3,
       {{1, 1, 0, kSampleCodePolicy}, {2, 3, 0, kSampleSmsPolicy}, {3, 2, 1, kSampleCertPolicy}}},
  };
}

class PolicyListFixtures : public EngineFixture, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(PolicyListFixtures, GiveTheSameBytesOnEveryTarget) {
  const FixtureCase &c = GetParam();
  const std::string bytes = ReadFileBytes(std::string(NVX_FIXTURE_DIR) + "/ini/" + c.file);
  // Stops here when nothing was read, before an empty configuration could fail later as a puzzling
  // list difference.
  ASSERT_FALSE(bytes.empty()) << c.file;
  WriteIni(bytes);
  Init();
  ExpectSameList(FetchList(), ExpectedList(c.count, c.items));
}

INSTANTIATE_TEST_SUITE_P(Ini, PolicyListFixtures, ::testing::ValuesIn(FixtureCases()),
                         [](const ::testing::TestParamInfo<FixtureCase> &info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so the
                           // slash is replaced and the name ends at the first dot:
                           // "parity/utf8_mark.ini" becomes "parity_utf8_mark". Two files that
                           // differ only after the dot would clash.
                           for (const char *p = info.param.file; *p != '\0' && *p != '.'; ++p) {
                             name += (*p == '/' || *p == '_') ? '_' : *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace nvx::test
