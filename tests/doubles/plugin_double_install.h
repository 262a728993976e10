// Installing the supplier plug-in double where the engine looks for a supplier's plug-in:
// <base>/<appId>/NVX_<appId><suffix>. The builds lie in plugin-doubles/ beside the test executable:
// "full", "without_<EntryPoint>" for each of the eleven entry points, and "with_dependency", which needs
// nvxPluginDependency<suffix> in its own folder.
#ifndef NVX_TESTS_PLUGIN_DOUBLE_INSTALL_H
#define NVX_TESTS_PLUGIN_DOUBLE_INSTALL_H

#include <filesystem>
#include <string>

#include "platform.h"

namespace plugin_double {

// The folder holding the builds of the plug-in double.
inline std::filesystem::path BuildsFolder() {
  char executable[nvx::platform::kExecutablePathSize] = {};
  nvx::platform::ExecutablePath(executable);
  return std::filesystem::path(executable).parent_path() / "plugin-doubles";
}

// The file the engine loads for appId under base.
inline std::filesystem::path PluginPath(const std::filesystem::path &base, const std::string &appId) {
  return base / appId / ("NVX_" + appId + nvx::platform::kModuleSuffix);
}

// Copies a build of the double to target (its folders created); returns false when it cannot.
inline bool CopyBuild(const std::string &variant, const std::filesystem::path &target) {
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  return std::filesystem::copy_file(BuildsFolder() / (variant + nvx::platform::kModuleSuffix), target,
                                    std::filesystem::copy_options::overwrite_existing, error) &&
         !error;
}

// Installs a build as appId's plug-in under base; returns the path it was installed at ("" on failure).
inline std::filesystem::path Install(const std::filesystem::path &base, const std::string &appId,
                                     const std::string &variant = "full") {
  const std::filesystem::path target = PluginPath(base, appId);
  return CopyBuild(variant, target) ? target : std::filesystem::path();
}

// Copies the library the "with_dependency" build needs into folder (which must exist).
inline bool CopyDependency(const std::filesystem::path &folder) {
  const std::string name = std::string("nvxPluginDependency") + nvx::platform::kModuleSuffix;
  std::error_code error;
  return std::filesystem::copy_file(BuildsFolder() / name, folder / name,
                                    std::filesystem::copy_options::overwrite_existing, error) &&
         !error;
}

// Copies the library the "with_dependency" build needs into appId's plug-in folder under base.
inline bool InstallDependency(const std::filesystem::path &base, const std::string &appId) {
  return CopyDependency(base / appId);
}

}  // namespace plugin_double

#endif  // NVX_TESTS_PLUGIN_DOUBLE_INSTALL_H
