// The installation as the engine sees it from nvx's executable: the base folder the engine computes
// (by the engine's own code), its configuration file, and the supplier policies the engine reads from
// it. nvx checks these before it calls the engine, so that a missing folder or file is said with the
// path the engine looked at.
#ifndef NVX_TOOLS_INSTALLATION_H
#define NVX_TOOLS_INSTALLATION_H

#include <string>
#include <vector>

namespace host {

// The engine's base folder for the running executable, or for a host's executable at executablePath.
std::string EngineBaseFolder();
std::string EngineBaseFolderFor(const std::string &executablePath);
// <base>/Norvessa.ini as the engine formats it.
std::string ConfigurationFile(const std::string &base);
// The plug-in file and folder of an appId as the engine formats them.
std::string PluginFile(const std::string &base, const std::string &appId);
std::string PluginFolder(const std::string &base, const std::string &appId);

bool FileExists(const std::string &path);
bool FolderExists(const std::string &path);

// Empty when the base folder and Norvessa.ini are there; otherwise what is missing, with the path.
std::string MissingConfiguration();

// The supplier-policy ids of the configuration, in file order, read as the engine reads them.
std::vector<int> ConfiguredPolicies();

}  // namespace host

#endif  // NVX_TOOLS_INSTALLATION_H
