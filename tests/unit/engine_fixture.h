// Test fixture for everything that runs through the engine: a fresh engine (as after a library load),
// a base folder of its own in a temporary directory, a capturing log sink and reset doubles.
#ifndef NVX_TESTS_ENGINE_FIXTURE_H
#define NVX_TESTS_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "login_engine.h"

namespace nvx::test {

// Every line the engine logged through the capturing sink, in order.
std::vector<std::string> &CapturedLog();
int NVX_CALL CaptureLog(const char *line);
// The last line captured, or "" when there is none (a failed expectation, never a crash).
inline std::string LastLogLine() { return CapturedLog().empty() ? std::string() : CapturedLog().back(); }

// Destroys and reconstructs the one engine, as unloading and loading the library would, and clears the
// process-wide values beside it.
void ReloadEngine();

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes NVXdll/Norvessa.ini with the given bytes (GBK).
  void WriteIni(const std::string &bytes);
  // InitInstance with the capturing sink (or the daily file when captureLog is false), as if the host
  // executable were <folder>/client.exe.
  void Init(bool captureLog = true);

  std::filesystem::path folder;  // the host executable's folder
  std::filesystem::path base;    // folder/NVXdll
  std::string executablePath;
};

// The name of today's daily log file, NVXyyyymmdd.txt.
std::string DayFileName();
// What ends each line of the daily log file on this platform.
std::string LineBreak();

// Reads a whole file as bytes ("" when missing).
std::string ReadFileBytes(const std::filesystem::path &path);

}  // namespace nvx::test

#endif  // NVX_TESTS_ENGINE_FIXTURE_H
