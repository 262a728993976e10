#include "installation.h"

#include <filesystem>

#include "login_engine.h"
#include "messages.h"
#include "platform.h"
#include "supplier_manager.h"
#include "text.h"

namespace host {

namespace {
constexpr int kPathSize = 512;
}

std::string EngineBaseFolder() {
  // The whole executable path, as the engine reads it.
  std::string executable(static_cast<size_t>(nvx::platform::kLongestExecutablePathSize), '\0');
  nvx::platform::ExecutablePath(executable.data(), nvx::platform::kLongestExecutablePathSize);
  return EngineBaseFolderFor(executable.c_str());
}

std::string EngineBaseFolderFor(const std::string &executablePath) {
  char base[kPathSize] = {};
  nvx::ComputeBaseFolder(executablePath.c_str(), nvx::platform::kPathSeparator, nvx::kBaseFolderName, base,
                         kPathSize);
  return base;
}

std::string ConfigurationFile(const std::string &base) {
  char path[kPathSize];
  nvx::FormatText(path, kPathSize, nvx::kConfigurationPath, base.c_str(), nvx::platform::kPathSeparator);
  return path;
}

std::string PluginFile(const std::string &base, const std::string &appId) {
  char path[kPathSize];
  // The appId is passed twice, for the plug-in's folder and for its file name. The arguments have
  // to stay in the order of the placeholders in kPluginFilePath.
  nvx::FormatText(path, kPathSize, nvx::kPluginFilePath, base.c_str(), nvx::platform::kPathSeparator, appId.c_str(),
                  nvx::platform::kPathSeparator, appId.c_str(), nvx::platform::kModuleSuffix);
  return path;
}

std::string PluginFolder(const std::string &base, const std::string &appId) {
  char path[kPathSize];
  nvx::FormatText(path, kPathSize, nvx::kPluginFolderPath, base.c_str(), nvx::platform::kPathSeparator,
                  appId.c_str());
  return path;
}

bool FileExists(const std::string &path) {
  std::error_code ec;
  // The error_code overload does not throw: a path that is absent or cannot be examined simply
  // counts as no file.
  return std::filesystem::is_regular_file(path, ec);
}

bool FolderExists(const std::string &path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::string MissingConfiguration() {
  const std::string base = EngineBaseFolder();
  // The folder is checked first, so that a missing folder is reported as such and not as a missing
  // file inside it.
  if (!FolderExists(base)) {
    return "the engine's folder is missing: it looked for " + base +
           " (NVXdll beside the executable); create it with Norvessa.ini in it (nvx doctor checks an installation)";
  }
  const std::string ini = ConfigurationFile(base);
  if (!FileExists(ini)) {
    return "the configuration file is missing: the engine looked for " + ini + " (nvx doctor checks an installation)";
  }
  return "";
}

std::vector<int> ConfiguredPolicies() {
  // A manager of its own, apart from the running engine's, so reading the ids does not disturb the
  // engine. Ids that occur twice in its list are returned twice.
  nvx::SupplierManager manager;
  manager.LoadConfiguration(EngineBaseFolder().c_str());
  std::vector<int> ids;
  for (const nvx::SupplierPolicyEntry &p : manager.supplierPolicies()) ids.push_back(p.id);
  return ids;
}

}  // namespace host
