/*
 * Gives a test an engine in its just-constructed state and a temporary folder of its own. SetUp
 * makes the folder, reloads the engine, then empties the captured lines and the doubles; Init
 * stays a separate step, so a test can call WriteIni before it. The engine and the captured lines
 * are shared by the whole process, so state from one test would otherwise reach the next.
 */
#include "engine_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <cstring>

#include "crypto_double.h"
#include "platform.h"
#include "transport_double.h"

namespace nvx::test {

std::vector<std::string> &CapturedLog() {
  static std::vector<std::string> lines;
  return lines;
}

int NVX_CALL CaptureLog(const char *line) {
  CapturedLog().push_back(line);
  return 0;
}

std::string DayFileName() {
  const platform::LocalDate today = platform::Today();
  char name[32];
  std::snprintf(name, sizeof name, "NVX%04d%02d%02d.txt", today.year, today.month, today.day);
  return name;
}

std::string LineBreak() { return platform::kPathSeparator == '\\' ? "\r\n" : "\n"; }

void ReloadEngine() {
  LoginEngine &engine = TheEngine();
  // The supplier is released while the engine still exists; the new engine is then built in the
  // same storage, so the reference stays usable.
  engine.suppliers.ReleaseSupplier();
  engine.~LoginEngine();
  new (&engine) LoginEngine();
  logSink = nullptr;
  std::memset(baseFolder, 0, sizeof baseFolder);
}

void EngineFixture::SetUp() {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The counter keeps two folders apart even when the clock gives both the same reading.
  folder = std::filesystem::temp_directory_path() /
           ("nvx-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  base = folder / "NVXdll";
  std::filesystem::create_directories(base);
  executablePath = (folder / "client.exe").string();
  ReloadEngine();
  CapturedLog().clear();
  TransportDouble_Reset();
  CryptoDouble_Reset();
}

void EngineFixture::TearDown() {
  ReloadEngine();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void EngineFixture::WriteIni(const std::string &bytes) {
  std::ofstream out(base / "Norvessa.ini", std::ios::binary);
  out << bytes;
}

void EngineFixture::Init(bool captureLog) {
  TheEngine().InitInstance(captureLog ? CaptureLog : nullptr, executablePath.c_str());
}

std::string ReadFileBytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace nvx::test
