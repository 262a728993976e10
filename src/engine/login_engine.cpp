// The engine object, its lifetime, and the process-wide values beside it.
#include "login_engine.h"

#include <cstring>

#include "messages.h"
#include "text.h"

namespace nvx {

LogSink logSink = nullptr;
char baseFolder[kBaseFolderSize] = {};

namespace {
LoginEngine engine;
}  // namespace

LoginEngine &TheEngine() { return engine; }

LoginEngine::LoginEngine() : suppliers(), policyList(), context() {}

// Frees the tables (through the SupplierManager); touches no plug-in and logs nothing.
LoginEngine::~LoginEngine() = default;

int LoginEngine::InitInstance(LogSink logCallback, const char *executablePath) {
  ClearBuffer(baseFolder);
  ComputeBaseFolder(executablePath, platform::kPathSeparator, kBaseFolderName, baseFolder, kBaseFolderSize);
  logSink = logCallback != nullptr ? logCallback : WriteDailyLog;

  char line[256];
  FormatText(line, sizeof line, kLogVersion, kVersionText);
  logSink(line);
  logSink(kLogInitInstance);

  suppliers.LoadConfiguration(baseFolder);
  BuildPolicyList();
  return 1;
}

int LoginEngine::ExitInstance() {
  suppliers.ReleaseSupplier();
  return logSink != nullptr ? logSink(kLogExitInstance) : 0;
}

void LoginEngine::CopyPolicyList(void *buffer) const {
  if (buffer != nullptr) std::memcpy(buffer, &policyList, sizeof policyList);
}

}  // namespace nvx
