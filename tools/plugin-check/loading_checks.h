// The loading checks: the file and folder names the engine expects (NVX_<appId>.dll or .so in
// <appId>/), the module's own description (its exported names, decorated ones among them, and the
// libraries of its folder it needs, with Linux's RUNPATH $ORIGIN), and, in a child process, the load
// with the engine's own code and flags and the look-up of the eleven entry points (the probe shared
// with nvx doctor).
#ifndef NVX_TOOLS_PLUGIN_CHECK_LOADING_CHECKS_H
#define NVX_TOOLS_PLUGIN_CHECK_LOADING_CHECKS_H

#include <string>
#include <utility>
#include <vector>

#include "report.h"

namespace plugincheck {

struct PluginPaths {
  std::string module;  // the module file
  std::string folder;  // its folder
  std::string appId;   // the folder's name, as the engine's configuration names the supplier
};

// PLUGIN as given (the module file or its folder) resolved; false with *why when there is no module.
bool ResolvePlugin(const std::string &given, PluginPaths *paths, std::string *why);

struct LoadingFindings {
  std::vector<std::string> preload;  // libraries of the folder to load first so that the rest can run
  // Entry points not exported plainly but under a decorated name: (plain name, exported name).
  std::vector<std::pair<std::string, std::string>> decorated;
  bool loads = false;  // the module loads (perhaps only with preload)
};

// File-level checks (names, decorated names, dependencies); adds their lines to report.
void CheckFiles(const PluginPaths &paths, Report *report, LoadingFindings *findings);

// Child side of the load check: loads the module with the engine's code and looks up the entry
// points; emits the line of the load and an "M name" line for each entry point it lacks.
int RunLoadProbe(const std::string &module, const std::vector<std::string> &preload);

// The entry-point check from the names the probe found missing and the file's decorated names.
Check EntryPointCheck(const std::vector<std::string> &missing, const LoadingFindings &findings);

}  // namespace plugincheck

#endif  // NVX_TOOLS_PLUGIN_CHECK_LOADING_CHECKS_H
