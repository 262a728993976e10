// Paths under the base folder are used whole or not at all: the configuration file, the daily log file
// and a plug-in's file whose path does not fit its 256-byte buffer are never opened cut (a cut path names
// another file, which may exist), and an engine without a base folder reads, loads and writes nothing
// through one, while its callback log still works. Each case sits at the bound: 255 characters fit, 256
// do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform.h"
#include "plugin_double_install.h"
#include "plugin_double_script.h"
#include "qvNorvessa.h"
#include "transport_double.h"

namespace nvx::test {
namespace {

#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "base_path_test.texts_gbk.inc"
#undef NVX_TEXT

namespace fs = std::filesystem;

constexpr char kIni[] =
    "[SafePolicy]\r\n1=Code\r\n2=Certificate\r\n"
    "[SafeSupplier]\r\n1=CertA,certa,1\r\n"
    "[SupplierPolicy]\r\n1=1,1\r\n2=1,2\r\n";
constexpr int kCertPolicy = 2;

int32_t PolicyCount() {
  std::vector<unsigned char> list(NVX_POLICY_LIST_SIZE, 0xAA);
  NVX_GetNVXpolicyList(list.data());
  int32_t count;
  std::memcpy(&count, list.data(), sizeof count);
  return count;
}

void WriteBytes(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The files of a folder, by name.
std::vector<std::string> FilesIn(const fs::path &folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  return names;
}

class BasePathTest : public EngineFixture {
 protected:
  // Moves the host executable into a folder of its own, so that <base><separator><name> has exactly
  // pathLength characters; returns that base folder (created).
  fs::path BaseFor(const std::string &name, int pathLength) {
    const int baseLength = pathLength - 1 - static_cast<int>(name.size());
    const int padLength = baseLength - static_cast<int>(folder.string().size()) - 1 - 1 - 6;  // <pad>/NVXdll
    EXPECT_GT(padLength, 0);
    EXPECT_LT(padLength, 250) << "one folder name of at most 255 characters";
    const fs::path host = folder / std::string(static_cast<size_t>(padLength > 0 ? padLength : 1), 'p');
    const fs::path deepBase = host / "NVXdll";
    fs::create_directories(deepBase);
    EXPECT_EQ(static_cast<int>(deepBase.string().size()), baseLength);
    executablePath = (host / "client.exe").string();
    return deepBase;
  }
  // The path of name under base as the engine builds it, and its cut to 255 characters.
  static std::string Under(const fs::path &base, const std::string &name) {
    return base.string() + platform::kPathSeparator + name;
  }
  static std::string Cut(const std::string &path) { return path.substr(0, 255); }
};

struct BoundCase {
  const char *name;
  int pathLength;
  bool used;  // whether the file at that path is used
  friend void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.name; }
};

class ConfigurationPathTest : public BasePathTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ConfigurationPathTest, IsReadOnlyWhenItFits) {
  const BoundCase &c = GetParam();
  const fs::path deepBase = BaseFor("Norvessa.ini", c.pathLength);
  const std::string path = Under(deepBase, "Norvessa.ini");
  ASSERT_EQ(static_cast<int>(path.size()), c.pathLength);
  WriteBytes(path, kIni);
  if (!c.used) WriteBytes(Cut(path), kIni);  // the file a cut path would name

  Init();

  EXPECT_EQ(PolicyCount(), c.used ? 2 : 0);
  EXPECT_EQ(CapturedLog(), (std::vector<std::string>{"[NVX]version:1.1.2012.0718", "[NVX]InitInstance..."}));
}

INSTANTIATE_TEST_SUITE_P(Bound, ConfigurationPathTest,
                         ::testing::Values(BoundCase{"Fits", 255, true}, BoundCase{"OneTooLong", 256, false}),
                         [](const auto &info) { return std::string(info.param.name); });

class DailyLogPathTest : public BasePathTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(DailyLogPathTest, IsWrittenOnlyWhenItFits) {
  const BoundCase &c = GetParam();
  const fs::path deepBase = BaseFor(DayFileName(), c.pathLength);
  ASSERT_EQ(static_cast<int>(Under(deepBase, DayFileName()).size()), c.pathLength);

  Init(false);
  EXPECT_EQ(NVX_ExitInstance(), 0);

  if (c.used) {
    EXPECT_EQ(FilesIn(deepBase), std::vector<std::string>{DayFileName()});
  } else {
    EXPECT_TRUE(FilesIn(deepBase).empty()) << "no file under a cut name";
  }
}

INSTANTIATE_TEST_SUITE_P(Bound, DailyLogPathTest,
                         ::testing::Values(BoundCase{"Fits", 255, true}, BoundCase{"OneTooLong", 256, false}),
                         [](const auto &info) { return std::string(info.param.name); });

class PluginPathTest : public BasePathTest, public ::testing::WithParamInterface<BoundCase> {
 protected:
  void SetUp() override {
    BasePathTest::SetUp();
    PluginDouble_Reset();
  }
};

TEST_P(PluginPathTest, IsLoadedOnlyWhenItFits) {
  const BoundCase &c = GetParam();
  const std::string file = std::string("certa") + platform::kPathSeparator + "NVX_certa" + platform::kModuleSuffix;
  const fs::path deepBase = BaseFor(file, c.pathLength);
  const std::string path = Under(deepBase, file);
  ASSERT_EQ(static_cast<int>(path.size()), c.pathLength);
  WriteBytes(deepBase / "Norvessa.ini", kIni);
  ASSERT_FALSE(plugin_double::Install(deepBase, "certa").empty());
  if (!c.used) {
    ASSERT_TRUE(plugin_double::CopyBuild("full", Cut(path)));  // what a cut path would load
  }
  Init();
  ASSERT_EQ(PolicyCount(), 2);
  TransportDouble_Reset();
  char response[512] = {};

  const int result = NVX_Login(1234, 11, 12, 13, 14, "R0|R1|R2|5001|R4|R5|R6|pw|", "certpw", kCertPolicy, response,
                               sizeof response, 15, 16);

  EXPECT_EQ(PluginDouble_CountOf(nullptr, kPluginInitializeSession), c.used ? 1 : 0);
  if (!c.used) {
    EXPECT_EQ(result, NVX_RESULT_FAILED);
    EXPECT_EQ(std::string(response), std::string("CertA:") + kModuleMissing);
    EXPECT_EQ(PluginDouble_CountOf(nullptr, kPluginLoaded), 0) << "nothing is loaded";
    EXPECT_EQ(TransportDouble_CountOf(kOpSendRequest), 0);
  }
  NVX_ExitInstance();
}

INSTANTIATE_TEST_SUITE_P(Bound, PluginPathTest,
                         ::testing::Values(BoundCase{"Fits", 255, true}, BoundCase{"OneTooLong", 256, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// An executable path that could not be had whole gives no base folder (the exports hand the engine an
// empty path): the callback log works, the policy list is empty, nothing is loaded.
TEST_F(BasePathTest, WithoutABaseFolderOnlyTheCallbackLogWorks) {
  WriteIni(kIni);
  PluginDouble_Reset();
  EXPECT_EQ(TheEngine().InitInstance(CaptureLog, ""), 1);

  EXPECT_EQ(CapturedLog(), (std::vector<std::string>{"[NVX]version:1.1.2012.0718", "[NVX]InitInstance..."}));
  EXPECT_EQ(baseFolder[0], '\0');
  EXPECT_EQ(PolicyCount(), 0);
  char response[512] = {};
  EXPECT_EQ(NVX_Login(1234, 11, 12, 13, 14, "R0|", "certpw", kCertPolicy, response, sizeof response, 15, 16),
            NVX_RESULT_FAILED);
  EXPECT_EQ(std::string(response), std::string(kUnknownMethod) + ":");
  EXPECT_EQ(PluginDouble_CountOf(nullptr, kPluginLoaded), 0);
  EXPECT_EQ(NVX_ExitInstance(), 0);
}

}  // namespace
}  // namespace nvx::test
