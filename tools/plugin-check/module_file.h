// What a plug-in module file says about itself, read from the file without loading it: the names it
// exports, the libraries it needs and (ELF) its run path. Understands ELF (32 and 64 bits, little
// endian) and PE (32 and 64 bits); anything else gives an empty description with its reason.
#ifndef NVX_TOOLS_PLUGIN_CHECK_MODULE_FILE_H
#define NVX_TOOLS_PLUGIN_CHECK_MODULE_FILE_H

#include <string>
#include <string_view>
#include <vector>

namespace plugincheck {

struct ModuleFile {
  bool readable = false;
  std::string format;                // "ELF", "PE" or empty
  std::string why;                   // why nothing could be read
  std::vector<std::string> exports;  // exported (defined, global) names
  std::vector<std::string> needed;   // DT_NEEDED (ELF) or imported DLL names (PE)
  std::string runPath;               // DT_RUNPATH, else DT_RPATH (ELF); empty otherwise
};

// Reads the module file at path; never throws and never reads outside the file's bytes.
ModuleFile ReadModuleFile(const std::string &path);
// The same over a module's bytes.
ModuleFile ReadModuleBytes(std::string_view bytes);

}  // namespace plugincheck

#endif  // NVX_TOOLS_PLUGIN_CHECK_MODULE_FILE_H
