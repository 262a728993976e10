// LoadConfiguration through NVX_InitInstance: the rows of the three sections, their cuts and numbers, the
// joined policy names, rows appended and never replaced, and bad files read without harm.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace nvx::test {
namespace {

#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "config.texts_gbk.inc"
#undef NVX_TEXT

struct Method {
  int id;
  std::string name;
};
struct Supplier {
  int id;
  std::string name;
  std::string appId;
  int option;
};
struct Policy {
  int id;
  int supplierId;
  int loginMethod;
  std::string name;
};

bool operator==(const Method &a, const Method &b) { return a.id == b.id && a.name == b.name; }
bool operator==(const Supplier &a, const Supplier &b) {
  return a.id == b.id && a.name == b.name && a.appId == b.appId && a.option == b.option;
}
bool operator==(const Policy &a, const Policy &b) {
  return a.id == b.id && a.supplierId == b.supplierId && a.loginMethod == b.loginMethod && a.name == b.name;
}
void PrintTo(const Method &m, std::ostream *os) { *os << "{" << m.id << ", '" << m.name << "'}"; }
void PrintTo(const Supplier &s, std::ostream *os) {
  *os << "{" << s.id << ", '" << s.name << "', '" << s.appId << "', " << s.option << "}";
}
void PrintTo(const Policy &p, std::ostream *os) {
  *os << "{" << p.id << ", supplier " << p.supplierId << ", method " << p.loginMethod << ", '" << p.name << "'}";
}

// A text field read as the engine keeps it: NUL-terminated within its size (fails the test otherwise).
template <size_t N>
std::string Field(const char (&field)[N]) {
  const size_t length = strnlen(field, N);
  EXPECT_LT(length, N) << "field without its NUL";
  return std::string(field, length);
}

std::vector<Method> Methods() {
  std::vector<Method> rows;
  for (const SafePolicyEntry &row : TheEngine().suppliers.safePolicies()) rows.push_back({row.id, Field(row.name)});
  return rows;
}

std::vector<Supplier> Suppliers() {
  std::vector<Supplier> rows;
  for (const SafeSupplierEntry &row : TheEngine().suppliers.safeSuppliers()) {
    EXPECT_EQ(row.appBitmap, 0);
    EXPECT_EQ(row.moduleHandle, nullptr);
    rows.push_back({row.id, Field(row.name), Field(row.appId), row.option});
  }
  return rows;
}

std::vector<Policy> Policies() {
  std::vector<Policy> rows;
  for (const SupplierPolicyEntry &row : TheEngine().suppliers.supplierPolicies()) {
    rows.push_back({row.id, row.supplierId, row.loginMethod, Field(row.name)});
  }
  return rows;
}

struct LoadCase {
  const char *name;
  std::string ini;
  std::vector<Method> methods;
  std::vector<Supplier> suppliers;
  std::vector<Policy> policies;
};

const std::string S100(100, 'S');
const std::string M50(50, 'M');

std::vector<LoadCase> LoadCases() {
  return {
      {"example",
       "[SafePolicy]\n1=Code\n2=Certificate\n3=SMS\n[SafeSupplier]\n1=Alpha,alpha,1\n[SupplierPolicy]\n1=1,2\n2=1,3\n",
       {{1, "Code"}, {2, "Certificate"}, {3, "SMS"}},
       {{1, "Alpha", "alpha", 1}},
       {{1, 1, 2, "AlphaCertificate"}, {2, 1, 3, "AlphaSMS"}}},
      {"commasKeptInAMethodName", "[SafePolicy]\n1=Code, typed\n", {{1, "Code, typed"}}, {}, {}},
      {"supplierWithNameOnly", "[SafeSupplier]\n1=Alpha\n", {}, {{1, "Alpha", "", 0}}, {}},
      {"supplierWithoutOption", "[SafeSupplier]\n1=Alpha,alpha\n", {}, {{1, "Alpha", "alpha", 0}}, {}},
      {"blankBeforeTheCommaKept", "[SafePolicy]\n2=Certificate\n[SafeSupplier]\n1=Alpha ,alpha,1\n[SupplierPolicy]\n1=1,2\n",
       {{2, "Certificate"}},
       {{1, "Alpha ", "alpha", 1}},
       {{1, 1, 2, "Alpha Certificate"}}},
      {"policyNamesWithoutSupplierOrMethod",
       "[SafePolicy]\n2=Certificate\n[SafeSupplier]\n1=Alpha,alpha,1\n[SupplierPolicy]\n4=9,2\n5=1,7\n6=9,7\n7=\n",
       {{2, "Certificate"}},
       {{1, "Alpha", "alpha", 1}},
       {{4, 9, 2, "Certificate"}, {5, 1, 7, "Alpha"}, {6, 9, 7, ""}, {7, 0, 0, ""}}},
      {"keysReadAsDecimals", "[SafePolicy]\n007=Seven\nx=Zero\n-3=Minus\n +4x=Four\n", {{7, "Seven"}, {0, "Zero"}, {-3, "Minus"}, {4, "Four"}}, {}, {}},
      {"joinedNameCutAt127", "[SafePolicy]\n1=" + M50 + "\n[SafeSupplier]\n1=" + S100 + ",a,1\n[SupplierPolicy]\n1=1,1\n",
       {{1, M50}},
       {{1, S100, "a", 1}},
       {{1, 1, 1, S100 + M50.substr(0, 27)}}},
      {"textsCutToTheirFields",
       "[SafePolicy]\n1=" + std::string(200, 'N') + "\n[SafeSupplier]\n1=" + std::string(130, 'T') + "," +
           std::string(40, 'a') + ",1\n",
       {{1, std::string(127, 'N')}},
       {{1, std::string(127, 'T'), std::string(31, 'a'), 1}},
       {}},
      {"numberItemsReadFromTheirFirst15Characters",
       "[SafeSupplier]\n1=A,a,000000000000012\n2=B,b,0000000000000012\n3=C,c, 7x\n[SupplierPolicy]\n1=000000000000003,0000000000000021\n",
       {},
       {{1, "A", "a", 12}, {2, "B", "b", 1}, {3, "C", "c", 7}},
       {{1, 3, 2, "C"}}},
      {"valueHoldsAt254Bytes",
       "[SafeSupplier]\n3=" + std::string(249, 'x') + ",ab,7\n4=" + std::string(250, 'y') + ",ab,7\n",
       {},
       {{3, std::string(127, 'x'), "ab", 7}, {4, std::string(127, 'y'), "ab", 0}},
       {}},
      {"sameIdTwiceKeepsBothRows", "[SafePolicy]\n1=One\n01=Again\n[SafeSupplier]\n1=A,a,1\n[SupplierPolicy]\n1=1,1\n",
       {{1, "One"}, {1, "Again"}},
       {{1, "A", "a", 1}},
       {{1, 1, 1, "AOne"}}},
      {"supplierPoliciesMayUseLinesBelowThem",
       "[SupplierPolicy]\n1=1,1\n[SafeSupplier]\n1=Alpha,alpha,1\n[SafePolicy]\n1=Code\n",
       {{1, "Code"}},
       {{1, "Alpha", "alpha", 1}},
       {{1, 1, 1, "AlphaCode"}}},
      {"percentSignsAreOrdinary", "[SafePolicy]\n%s=%s%n\n", {{0, "%s%n"}}, {}, {}},
      {"longKeyNameFindsItsValue",
       "[SafePolicy]\n7" + std::string(299, 'x') + "=Seven\n" + std::string(260, '0') + "5=Five\n",
       {{7, "Seven"}, {0, "Five"}},
       {},
       {}},
      {"gbkNamesKeptAsBytes",
       std::string("[SafePolicy]\n2=") + kGbkName + "\n[SafeSupplier]\n2=" + kSampleCertSupplier +
           ",refca,1\n[SupplierPolicy]\n3=2,2\n",
       {{2, kGbkName}},
       {{2, kSampleCertSupplier, "refca", 1}},
       {{3, 2, 2, std::string(kSampleCertSupplier) + kGbkName}}},
      {"fileWithoutSections", "1=Code\n2=Certificate\n", {}, {}, {}},
      {"emptyFile", "", {}, {}, {}},
  };
}

class ConfigLoadTest : public EngineFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ConfigLoadTest, AppendsTheRowsOfTheFile) {
  const LoadCase &c = GetParam();
  WriteIni(c.ini);
  Init();
  EXPECT_EQ(Methods(), c.methods);
  EXPECT_EQ(Suppliers(), c.suppliers);
  EXPECT_EQ(Policies(), c.policies);
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigLoadTest, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

class ConfigLoad : public EngineFixture {
 protected:
  // A fresh engine over a host of its own in folder/<host>: the Windows reader caches a file by name and
  // time, so files rewritten within one test go to new places.
  void InitAnotherHost(const std::string &host, const std::string &ini) {
    ReloadEngine();
    const std::filesystem::path hostFolder = folder / host;
    std::filesystem::create_directories(hostFolder / "NVXdll");
    std::ofstream(hostFolder / "NVXdll" / "Norvessa.ini", std::ios::binary) << ini;
    executablePath = (hostFolder / "client.exe").string();
    Init();
  }
};

TEST_F(ConfigLoad, NoFileLeavesTheTablesEmpty) {
  Init();
  EXPECT_TRUE(Methods().empty());
  EXPECT_TRUE(Suppliers().empty());
  EXPECT_TRUE(Policies().empty());
}

TEST_F(ConfigLoad, SecondInitAppendsASecondCopy) {
  WriteIni("[SafePolicy]\n1=Code\n2=Cert\n[SafeSupplier]\n1=Alpha,alpha,1\n[SupplierPolicy]\n1=1,2\n");
  Init();
  Init();
  EXPECT_EQ(Methods(), (std::vector<Method>{{1, "Code"}, {2, "Cert"}, {1, "Code"}, {2, "Cert"}}));
  EXPECT_EQ(Suppliers(), (std::vector<Supplier>{{1, "Alpha", "alpha", 1}, {1, "Alpha", "alpha", 1}}));
  EXPECT_EQ(Policies(), (std::vector<Policy>{{1, 1, 2, "AlphaCert"}, {1, 1, 2, "AlphaCert"}}));
}

// A section with more keys than the 2046-byte key list holds: the reader cuts the list, and exactly the
// names that fit are read (409 names of 4 digits and a NUL fill 2045 bytes).
TEST_F(ConfigLoad, KeyListCutAtItsSize) {
  std::string ini = "[SafePolicy]\n";
  for (int id = 1000; id < 1500; ++id) ini += std::to_string(id) + "=m" + std::to_string(id) + "\n";
  WriteIni(ini);
  Init();
  const std::vector<Method> methods = Methods();
  ASSERT_EQ(methods.size(), 409u);
  EXPECT_EQ(methods.front(), (Method{1000, "m1000"}));
  EXPECT_EQ(methods.back(), (Method{1408, "m1408"}));
}

// Names of two-byte characters: the list is cut when written out as bytes and ends with one NUL in the
// list's last byte. The walk over it stops there; the cut name is read as a key of its own (absent).
TEST_F(ConfigLoad, KeyListOfGbkNamesCutWithoutSecondNul) {
  std::string ini = "[SafePolicy]\n";
  for (int i = 100; i < 400; ++i) ini += kGbkName + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  WriteIni(ini);
  Init();
  const std::vector<Method> methods = Methods();
  ASSERT_EQ(methods.size(), 256u);  // 255 whole names of 8 bytes, then 5 bytes of the next
  EXPECT_EQ(methods[254], (Method{0, "v354"}));
  EXPECT_EQ(methods[255], (Method{0, ""}));
}

TEST_F(ConfigLoad, LongLineCutAndTheNextLineRead) {
  WriteIni("[SafePolicy]\n1=" + std::string(10000, 'L') + "\n2=Next\n[SafeSupplier]\n1=" + std::string(10000, 'S') +
           ",alpha,3\n");
  Init();
  EXPECT_EQ(Methods(), (std::vector<Method>{{1, std::string(127, 'L')}, {2, "Next"}}));
  EXPECT_EQ(Suppliers(), (std::vector<Supplier>{{1, std::string(127, 'S'), "", 0}}));
}

TEST_F(ConfigLoad, MegabyteFileReadToItsEnd) {
  std::string ini = "[Padding]\n";
  while (ini.size() < (1u << 20)) ini += "; " + std::string(200, 'p') + "\npad=" + std::string(300, 'q') + "\n";
  ini += "[SafePolicy]\n1=Code\n[SafeSupplier]\n1=Alpha,alpha,1\n[SupplierPolicy]\n1=1,1\n";
  WriteIni(ini);
  Init();
  EXPECT_EQ(Methods(), (std::vector<Method>{{1, "Code"}}));
  EXPECT_EQ(Policies(), (std::vector<Policy>{{1, 1, 1, "AlphaCode"}}));
}

TEST_F(ConfigLoad, LineEndsAndByteOrderMarkReadAlike) {
  const std::string lf = "[SafePolicy]\n1=Code\n[SafeSupplier]\n1=Alpha,alpha,1\n[SupplierPolicy]\n1=1,1\n";
  std::string crlf;
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  int host = 0;
  for (const std::string &ini : {lf, crlf, "\xef\xbb\xbf" + lf, "\xef\xbb\xbf" + crlf}) {
    InitAnotherHost("host" + std::to_string(host++), ini);
    EXPECT_EQ(Methods(), (std::vector<Method>{{1, "Code"}}));
    EXPECT_EQ(Suppliers(), (std::vector<Supplier>{{1, "Alpha", "alpha", 1}}));
    EXPECT_EQ(Policies(), (std::vector<Policy>{{1, 1, 1, "AlphaCode"}}));
  }
}

// Bytes of every value, NULs and broken code page pairs among them, after keys of the three sections:
// whatever rows come out, every text ends within its field and the list within its 2244 bytes.
TEST_F(ConfigLoad, BinaryFileReadWithoutHarm) {
  uint32_t state = 7;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  std::string ini;
  for (const char *section : {"[SafePolicy]\n", "[SafeSupplier]\n", "[SupplierPolicy]\n"}) {
    ini += section;
    for (int line = 0; line < 150; ++line) {
      ini += std::to_string(next() % 40) + "=";
      for (int n = static_cast<int>(next() % 200); n > 0; --n) ini += static_cast<char>(next());
      ini += "|\n";  // a byte for a lead byte at the end to take, so that the line still ends
    }
  }
  WriteIni(ini);
  Init();
  // Rows come out (the file is read, not refused), each of its texts within its field.
  EXPECT_FALSE(Methods().empty());
  EXPECT_FALSE(Suppliers().empty());
  EXPECT_FALSE(Policies().empty());
  unsigned char list[sizeof(PolicyList) + 64];
  std::memset(list, 0xA5, sizeof list);
  EXPECT_EQ(NVX_GetNVXpolicyList(list), 1);
  for (size_t i = sizeof(PolicyList); i < sizeof list; ++i) ASSERT_EQ(list[i], 0xA5) << i;
  int32_t count;
  std::memcpy(&count, list, sizeof count);
  EXPECT_GE(count, 0);
  EXPECT_LE(count, 16);
}

}  // namespace
}  // namespace nvx::test
