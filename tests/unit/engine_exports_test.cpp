// The engine front seen from the host: the base folder, the version export, initialisation and exit with
// and without a log callback, and null texts from the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "login_engine.h"
#include "login_fixture.h"
#include "platform.h"
#include "qvNorvessa.h"

namespace nvx::test {
namespace {

using Log = std::vector<std::string>;

// --- base folder ---

struct BaseFolderCase {
  const char *name;
  std::string executable;
  // Passed in by each case, so that Windows and POSIX paths are both tested on either platform.
  char separator;
  std::string expected;
  // Prints the short name in failure messages instead of paths of up to several hundred
  // characters.
  friend void PrintTo(const BaseFolderCase &c, std::ostream *os) { *os << c.name; }
};

class BaseFolderTest : public ::testing::TestWithParam<BaseFolderCase> {};

TEST_P(BaseFolderTest, IsTheExecutablesFolderAndNVXdll) {
  const BaseFolderCase &c = GetParam();
  char destination[kBaseFolderSize];
  // Filled with 'Z', so the string comparison also fails if the terminating NUL is missing.
  std::memset(destination, 'Z', sizeof destination);
  ComputeBaseFolder(c.executable.c_str(), c.separator, "NVXdll", destination, sizeof destination);
  EXPECT_EQ(std::string(destination), c.expected);
  EXPECT_LE(std::strlen(destination), 259u);
}

// 259 characters whose last separator stands at position 255.
std::string PathWithLastSeparatorAt255(char separator) {
  // "C:" and the first separator take positions 0 to 2, the letters 3 to 254, the last separator
  // 255 and "exe" 256 to 258. After the separator, three of the 259 characters are left, hence the
  // "NVX" expected below.
  std::string path = std::string("C:") + separator + std::string(252, 'a') + separator + "exe";
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BaseFolderTest,
    ::testing::Values(
        BaseFolderCase{"windowsFolder", "C:\\App\\client.exe", '\\', "C:\\App\\NVXdll"},
        BaseFolderCase{"windowsDriveRoot", "D:\\client.exe", '\\', "D:\\NVXdll"},
        BaseFolderCase{"posixFolder", "/opt/app/client", '/', "/opt/app/NVXdll"},
        BaseFolderCase{"posixRoot", "/client", '/', "/NVXdll"},
        BaseFolderCase{"noSeparatorUnchanged", "client.exe", '\\', "client.exe"},
        BaseFolderCase{"otherSeparatorUnchanged", "C:\\App\\client.exe", '/', "C:\\App\\client.exe"},
        BaseFolderCase{"windows259NameCutTo3", PathWithLastSeparatorAt255('\\'), '\\',
                       PathWithLastSeparatorAt255('\\').substr(0, 256) + "NVX"},
        BaseFolderCase{"posix259NameCutTo3", PathWithLastSeparatorAt255('/'), '/',
                       PathWithLastSeparatorAt255('/').substr(0, 256) + "NVX"},
        BaseFolderCase{"separatorAt258LeavesNoRoom", "C:\\" + std::string(255, 'a') + "\\", '\\',
                       "C:\\" + std::string(255, 'a') + "\\"},
        // The whole path is read, but its folder part must lie where a 260-byte buffer sees it: a last
        // separator past 259 characters gives no base folder (the cut path would lead to C:\dir).
        BaseFolderCase{"folderPastTheBufferGivesNone", "C:\\dir\\" + std::string(300, 'b') + "\\x.exe", '\\', ""},
        BaseFolderCase{"separatorAt259GivesNone", "C:\\" + std::string(256, 'a') + "\\x.exe", '\\', ""},
        BaseFolderCase{"separatorAt258KeepsItsFolder", "C:\\" + std::string(255, 'a') + "\\x.exe", '\\',
                       "C:\\" + std::string(255, 'a') + "\\"},
        // A long executable name beside a short folder: only the name went beyond 259 characters.
        BaseFolderCase{"longNameKeepsItsFolder", "/" + std::string(184, 'f') + "/" + std::string(200, 'n'), '/',
                       "/" + std::string(184, 'f') + "/NVXdll"},
        BaseFolderCase{"longNameWithoutSeparatorGivesNone", std::string(300, 'n'), '/', ""}),
    [](const ::testing::TestParamInfo<BaseFolderCase> &info) { return std::string(info.param.name); });

TEST(BaseFolder, DestinationKeepsItsBound) {
  char destination[16];
  std::memset(destination, 'Z', sizeof destination);
  // The seven characters of "C:\App\" and the NUL fill the size of 8, so no letter of the folder
  // name fits and the bytes from 8 on stay untouched.
  ComputeBaseFolder("C:\\App\\client.exe", '\\', "NVXdll", destination, 8);
  EXPECT_STREQ(destination, "C:\\App\\");
  for (int i = 8; i < 16; ++i) EXPECT_EQ(destination[i], 'Z') << i;
}

// --- NVX_GetDllVersion ---

constexpr char kMarker = '\x7E';
// 13 characters, the number at which the test below switches from text to zeros.
constexpr char kVersion[] = "1.1.2012.0718";

class DllVersionTest : public ::testing::TestWithParam<int> {};

// The first size - 1 bytes are written, zero-filled after the text, and the byte at size - 1 keeps
// the caller's value. With size 64, bytes 0 to 12 are text, 13 to 62 zero, and 63 still holds the
// marker. A caller needs a cleared buffer to be sure of a terminated string.
TEST_P(DllVersionTest, WritesSizeMinusOneBytesAndLeavesTheLast) {
  const int size = GetParam();
  char buffer[80];
  std::memset(buffer, kMarker, sizeof buffer);
  EXPECT_EQ(NVX_GetDllVersion(buffer, size), buffer);
  for (int i = 0; i < size - 1; ++i) {
    EXPECT_EQ(buffer[i], i < 13 ? kVersion[i] : '\0') << "byte " << i;
  }
  for (int i = size - 1; i < static_cast<int>(sizeof buffer); ++i) EXPECT_EQ(buffer[i], kMarker) << "byte " << i;
}

// Size 1 writes nothing, 6 cuts the text to "1.1.2", 14 holds all 13 characters but writes no NUL,
// 15 is the first with one, and 64 shows the zero filling.
INSTANTIATE_TEST_SUITE_P(Sizes, DllVersionTest, ::testing::Values(1, 6, 14, 15, 64));

// Sizes of zero and below write nothing and still return the buffer, and a null buffer comes back
// as null.
TEST(DllVersion, NoRoomWritesNothing) {
  char buffer[16];
  for (int size : {0, -1, -1000}) {
    std::memset(buffer, kMarker, sizeof buffer);
    EXPECT_EQ(NVX_GetDllVersion(buffer, size), buffer);
    for (char c : buffer) EXPECT_EQ(c, kMarker) << size;
  }
  EXPECT_EQ(NVX_GetDllVersion(nullptr, 64), nullptr);
}

// --- NVX_InitInstance and NVX_ExitInstance through the exports ---

int NVX_CALL SinkAnswering7(const char *line) {
  CapturedLog().push_back(line);
  // An answer unlike the 0 of the file writer, so the exit test can tell whose result it got.
  return 7;
}

// The real exports find the base folder beside this test program. The folder and today's file are put
// back as they were found.
class InitInstanceTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    char path[platform::kExecutablePathSize] = {};
    platform::ExecutablePath(path);
    char folder[kBaseFolderSize] = {};
    // Works out the folder with the same function the base folder tests check, so hostBase_ is
    // where the exports are expected to look.
    ComputeBaseFolder(path, platform::kPathSeparator, "NVXdll", folder, sizeof folder);
    hostBase_ = folder;
    std::error_code error;
    // True only if the folder was not there before, which lets TearDown remove it without touching
    // one that already existed.
    createdBase_ = std::filesystem::create_directories(hostBase_, error);
    dayFile_ = hostBase_ / DayFileName();
    hadDayFile_ = std::filesystem::exists(dayFile_);
    // Kept in full, both to restore the file and to separate the lines a test adds from earlier
    // ones.
    before_ = ReadFileBytes(dayFile_);
  }
  void TearDown() override {
    // The overloads taking an error code do not throw, so a failed removal cannot keep the base
    // TearDown from running.
    std::error_code error;
    if (hadDayFile_) {
      std::ofstream(dayFile_, std::ios::binary | std::ios::trunc) << before_;
    } else {
      std::filesystem::remove(dayFile_, error);
    }
    if (createdBase_) std::filesystem::remove(hostBase_, error);  // only when left empty
    EngineFixture::TearDown();
  }

  // Relies on the log only growing: the length of the old content is skipped and the rest is what
  // this test added. If the file became shorter, substr would throw.
  std::string Appended() const { return ReadFileBytes(dayFile_).substr(before_.size()); }

  std::filesystem::path hostBase_;
  std::filesystem::path dayFile_;
  bool createdBase_ = false;
  bool hadDayFile_ = false;
  std::string before_;
};

// With a callback set, both lines go to it alone, the version first, and the day's file is neither
// created nor changed.
TEST_F(InitInstanceTest, CallbackGetsBothLinesAndNoFileIsWritten) {
  EXPECT_EQ(NVX_InitInstance(CaptureLog), 1);
  EXPECT_EQ(std::filesystem::path(baseFolder), hostBase_);
  EXPECT_EQ(CapturedLog(), (Log{"[NVX]version:1.1.2012.0718", "[NVX]InitInstance..."}));
  EXPECT_EQ(std::filesystem::exists(dayFile_), hadDayFile_);
  EXPECT_EQ(ReadFileBytes(dayFile_), before_);
}

TEST_F(InitInstanceTest, NullCallbackGoesBackToTheDaysFile) {
  ASSERT_EQ(NVX_InitInstance(CaptureLog), 1);
  // A second initialisation replaces the sink, even with null, which selects the day's file again.
  ASSERT_EQ(NVX_InitInstance(nullptr), 1);
  EXPECT_EQ(CapturedLog().size(), 2u) << "only the first initialisation used the callback";
  EXPECT_EQ(Appended(), "[NVX]version:1.1.2012.0718" + LineBreak() + "[NVX]InitInstance..." + LineBreak());

  EXPECT_EQ(NVX_ExitInstance(), 0) << "what the file writer returned";
  EXPECT_EQ(Appended(), "[NVX]version:1.1.2012.0718" + LineBreak() + "[NVX]InitInstance..." + LineBreak() +
                            "[NVX]ExitInstance..." + LineBreak());
}

// The exit call passes on the result of whichever sink took its last line: 7 from this callback, 0
// from the file writer.
TEST_F(InitInstanceTest, ExitReturnsWhatTheCallbackReturned) {
  ASSERT_EQ(NVX_InitInstance(SinkAnswering7), 1);
  EXPECT_EQ(NVX_ExitInstance(), 7);
  EXPECT_EQ(LastLogLine(), "[NVX]ExitInstance...");
}

// Without an Init there is no sink yet. The exit line is dropped, the result is 0 and the day's
// file stays as it was.
TEST_F(InitInstanceTest, ExitBeforeInitDoesNotFailOnTheMissingSink) {
  EXPECT_EQ(NVX_ExitInstance(), 0);
  EXPECT_EQ(ReadFileBytes(dayFile_), before_);
}

TEST(PolicyListExport, NullBufferStillGivesOne) { EXPECT_EQ(NVX_GetNVXpolicyList(nullptr), 1); }

// --- null texts from the host read as empty ---

using NullTextTest = LoginFixture;

// The fields the three requests below share. Only the phase, code and method differ; the rest are
// fixed by the arguments and configuration the calls have in common.
Fields EngineFields(const std::string &phase, const std::string &code, const std::string &method) {
  return With({}, {{11, "3"}, {14, phase}, {15, "1"}, {18, code}, {19, method}, {21, "alpha"}});
}

TEST_F(NullTextTest, NullRequestAndCodeReadAsEmpty) {
  // The answer has to be queued before the call that consumes it, so each request below has its
  // own push.
  TransportDouble_Push(0, Answer("Y", "TOKN").c_str());
  ASSERT_EQ(NVX_Login(1, 2, 3, 4, 5, nullptr, nullptr, kCodePolicy, response, sizeof response, 6, 7),
            NVX_RESULT_OK);
  // The null code arrives as an empty field 18; the field is not left out.
  EXPECT_EQ(std::string(Call(0).request), Join(EngineFields("2", "", "1")));

  TransportDouble_Push(0, Answer("Y").c_str());
  ASSERT_EQ(NVX_ReLogin(1, nullptr, response, sizeof response, 6, 7), NVX_RESULT_OK);
  // The relogin depends on the login before it: the "TOKN" from that answer returns in field 22,
  // and method "1" is still that of kCodePolicy, although NVX_ReLogin is given no policy.
  EXPECT_EQ(std::string(Call(1).request), Join(With(EngineFields("9", "", "1"), {{22, "TOKN"}})));

  TransportDouble_Push(0, Answer("Y").c_str());
  ASSERT_EQ(NVX_PreLogin(1, 2, 3, 4, nullptr, nullptr, kSmsPolicy, response, sizeof response, 6, 7),
            NVX_RESULT_OK);
  // The prelogin names its own policy, so the method changes to "3", and the earlier token is not
  // sent.
  EXPECT_EQ(std::string(Call(2).request), Join(EngineFields("1", "", "3")));
}

}  // namespace
}  // namespace nvx::test
