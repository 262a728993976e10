// Profile reads inside one BeginProfileReading / EndProfileReading span answer from one reading of the
// file, yet never from a version of it that has changed: a new size, a new modification time or another
// path reads the file again, a removed file reads as missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform.h"

namespace nvx {
namespace {

namespace fs = std::filesystem;

class ProfileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Windows build answers through the system's own profile cache, whose file-time checks are
    // the system's business.
    if (platform::kPathSeparator == '\\') GTEST_SKIP() << "the system's profile API";
    folder_ = fs::temp_directory_path() /
              ("nvx-profile-cache-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder_);
    platform::BeginProfileReading();
  }
  void TearDown() override {
    if (platform::kPathSeparator == '\\') return;
    platform::EndProfileReading();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string Write(const char *name, const std::string &text) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  static std::string Value(const std::string &file, const char *key) {
    char out[64] = {};
    platform::ReadProfileString("S", key, "none", out, sizeof out, file.c_str());
    return out;
  }

  fs::path folder_;
};

// The file is rewritten within the same modification time (restored, as a write within the file
// system's time resolution would leave it): its size alone tells the versions apart.
TEST_F(ProfileCacheTest, AChangedSizeUnderTheSameModificationTimeIsReadAgain) {
  const std::string file = Write("a.ini", "[S]\nk=one\n");
  EXPECT_EQ(Value(file, "k"), "one");
  const fs::file_time_type before = fs::last_write_time(file);
  Write("a.ini", "[S]\nk=three\n");
  fs::last_write_time(file, before);
  ASSERT_EQ(fs::last_write_time(file), before);
  EXPECT_EQ(Value(file, "k"), "three");
}

TEST_F(ProfileCacheTest, AnUnchangedFileIsNotReadAgain) {
  const std::string file = Write("a.ini", "[S]\nk=one\n");
  EXPECT_EQ(Value(file, "k"), "one");
  // Same size, same time: the cached reading answers (which is what the cache is for).
  const fs::file_time_type before = fs::last_write_time(file);
  Write("a.ini", "[S]\nk=two\n");
  fs::last_write_time(file, before);
  EXPECT_EQ(Value(file, "k"), "one");
}

TEST_F(ProfileCacheTest, ASameSizedFileWithANewModificationTimeIsReadAgain) {
  const std::string file = Write("a.ini", "[S]\nk=one\n");
  EXPECT_EQ(Value(file, "k"), "one");
  const fs::file_time_type before = fs::last_write_time(file);
  Write("a.ini", "[S]\nk=two\n");
  fs::last_write_time(file, before + std::chrono::seconds(1));
  EXPECT_EQ(Value(file, "k"), "two");
}

TEST_F(ProfileCacheTest, EachPathAnswersForItself) {
  const std::string a = Write("a.ini", "[S]\nk=from-a\n");
  const std::string b = Write("b.ini", "[S]\nk=from-b\n");
  EXPECT_EQ(Value(a, "k"), "from-a");
  EXPECT_EQ(Value(b, "k"), "from-b");
  EXPECT_EQ(Value(a, "k"), "from-a");
}

TEST_F(ProfileCacheTest, ARemovedFileReadsAsMissing) {
  const std::string file = Write("a.ini", "[S]\nk=one\n");
  EXPECT_EQ(Value(file, "k"), "one");
  fs::remove(file);
  EXPECT_EQ(Value(file, "k"), "none");
  char list[16] = {'x', 'x'};
  platform::ReadProfileString("S", nullptr, "", list, sizeof list, file.c_str());
  EXPECT_EQ(list[0], '\0');
}

TEST_F(ProfileCacheTest, TheKeyListAndTheValuesComeFromTheSameReading) {
  const std::string file = Write("a.ini", "[s]\n1=a\n2=b\n[T]\n3=c\n[S]\n4=ignored\n");
  char list[16] = {};
  EXPECT_EQ(platform::ReadProfileString("S", nullptr, "", list, sizeof list, file.c_str()), 4);
  EXPECT_EQ(std::string(list, 4), std::string("1\0" "2\0", 4));
  EXPECT_EQ(Value(file, "2"), "b");
  EXPECT_EQ(Value(file, "4"), "none") << "only the first section of a name counts";
}

}  // namespace
}  // namespace nvx
