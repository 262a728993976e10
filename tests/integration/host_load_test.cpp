// The built library loaded as a host loads it: a test host in a folder of its own, the engine and its
// transport and crypto libraries beside it, and NVXdll/ (the configuration, the day's log) beside those.
// Runs on Linux and, under Wine, on Win32.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "day_log.h"
#include "host_library.h"
#include "tools/nvx/host_platform.h"

namespace {

#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "e2e.texts_gbk.inc"
#undef NVX_TEXT

std::vector<std::string> callbackLines;
int NVX_CALL CollectingSink(const char *line) {
  callbackLines.push_back(line);
  return 7;
}

// The last of lines, or "" when there is none.
std::string LastOf(const std::vector<std::string> &lines) { return lines.empty() ? std::string() : lines.back(); }

int32_t ReadInt32(const unsigned char *p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
}

// One process, one engine: the steps share it, so they run as one scenario in the order a host calls.
TEST(HostLoad, AnInstalledHostFindsItsFolderConfigurationAndLog) {
  const std::string folder = host::ExecutableFolder();
  const std::string base = host::BaseFolder(folder);
  host::Engine engine;
  host::Transport transport;
  std::string error;
  ASSERT_TRUE(host::LoadHostLibraries(folder, &engine, &transport, &error)) << error;
  std::remove(host::TodaysLogFile(base).c_str());

  // The version needs no initialisation.
  char version[64];
  std::memset(version, '#', sizeof version);
  EXPECT_EQ(engine.GetDllVersion(version, sizeof version), version);
  EXPECT_STREQ(version, "1.1.2012.0718");

  // With no callback the two lines go into the day's file of NVXdll beside the executable.
  host::DayLog log(base);
  EXPECT_EQ(engine.InitInstance(nullptr), 1);
  EXPECT_EQ(log.AllLines(), (std::vector<std::string>{"[NVX]version:1.1.2012.0718", "[NVX]InitInstance..."}))
      << log.File();

  // The configuration comes from NVXdll/Norvessa.ini (Chinese names in GBK).
  std::vector<unsigned char> list(NVX_POLICY_LIST_SIZE, 0);
  EXPECT_EQ(engine.GetNVXpolicyList(list.data()), 1);
  ASSERT_EQ(ReadInt32(list.data()), 2);
  const unsigned char *first = list.data() + 4;
  const unsigned char *second = first + 140;
  EXPECT_EQ(ReadInt32(first + 4), 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(first + 12), kCodePolicyName);
  EXPECT_EQ(ReadInt32(second), 2);
  EXPECT_EQ(ReadInt32(second + 4), 3);
  EXPECT_STREQ(reinterpret_cast<const char *>(second + 12), kSmsPolicyName);

  // Exit logs through the file writer, which answers 0.
  EXPECT_EQ(engine.ExitInstance(), 0);
  EXPECT_EQ(LastOf(log.AllLines()), "[NVX]ExitInstance...");

  // With a callback every line goes to it and none to the file; exit returns what the callback returned.
  log.Mark();
  EXPECT_EQ(engine.InitInstance(CollectingSink), 1);
  EXPECT_EQ(engine.ExitInstance(), 7);
  EXPECT_EQ(callbackLines,
            (std::vector<std::string>{"[NVX]version:1.1.2012.0718", "[NVX]InitInstance...", "[NVX]ExitInstance..."}));
  EXPECT_TRUE(log.LinesSinceMark().empty());

  // A later initialisation without a callback goes back to the file.
  EXPECT_EQ(engine.InitInstance(nullptr), 1);
  EXPECT_EQ(log.LinesSinceMark(), (std::vector<std::string>{"[NVX]version:1.1.2012.0718", "[NVX]InitInstance..."}));
  engine.ExitInstance();
}

}  // namespace
