// A host whose executable path is longer than the 259 characters of the engine's path buffer. When the
// folder part itself goes beyond them, the path cut there leads to another folder (an ancestor), with an
// NVXdll of its own: the engine then has no base folder, reads no configuration, loads nothing and
// writes no daily log there, while the host's callback log still works. When only the executable's name
// goes beyond them (NVX_DEEP_OWN_FOLDER set), the base folder is the host's own NVXdll: its configuration
// is read and the daily log written there. deep_host.sh lays the program out for both: it copies it,
// puts the NVXdll folders in place, runs it, and checks which files were written. The libraries are
// loaded from the folder named by NVX_DEEP_LIBRARIES (a short path).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_library.h"

namespace {

std::vector<std::string> callbackLines;
int NVX_CALL CollectingSink(const char *line) {
  callbackLines.push_back(line);
  return 0;
}

int32_t ReadInt32(const unsigned char *p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                              (uint32_t{p[3]} << 24));
}

TEST(DeepHost, TheFolderPartDecidesTheBaseFolder) {
  const char *libraries = std::getenv("NVX_DEEP_LIBRARIES");
  ASSERT_NE(libraries, nullptr) << "run through deep_host.sh";
  host::Engine engine;
  host::Transport transport;
  std::string error;
  ASSERT_TRUE(host::LoadHostLibraries(libraries, &engine, &transport, &error)) << error;

  EXPECT_EQ(engine.InitInstance(CollectingSink), 1);
  EXPECT_EQ(callbackLines, (std::vector<std::string>{"[NVX]version:1.1.2012.0718", "[NVX]InitInstance..."}))
      << "the callback log works";

  std::vector<unsigned char> list(NVX_POLICY_LIST_SIZE, 0xAA);
  EXPECT_EQ(engine.GetNVXpolicyList(list.data()), 1);
  if (std::getenv("NVX_DEEP_OWN_FOLDER") != nullptr) {
    EXPECT_EQ(ReadInt32(list.data()), 2) << "the host's own configuration is read";
    EXPECT_EQ(engine.ExitInstance(), 0);
    EXPECT_EQ(engine.InitInstance(nullptr), 1);  // the daily log, which deep_host.sh looks for
    EXPECT_EQ(engine.ExitInstance(), 0);
    return;
  }
  EXPECT_EQ(ReadInt32(list.data()), 0) << "the decoy configuration is not read";

  char response[512] = {};
  EXPECT_EQ(engine.Login(1234, 0, 0, 0, 0, "R0|R1|R2|5001|", "pw", 1, response, sizeof response, 0, 0),
            NVX_RESULT_FAILED)
      << "no policy, so no plug-in, is found: " << response;
  EXPECT_EQ(engine.ExitInstance(), 0);

  // With the daily log as the sink: nothing is written (deep_host.sh checks that no file appeared).
  EXPECT_EQ(engine.InitInstance(nullptr), 1);
  EXPECT_EQ(engine.ExitInstance(), 0);
}

}  // namespace
