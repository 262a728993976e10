/*
 * Finds a plug-in's module and judges whether the engine can load it, first from the files and
 * then by loading it. ResolvePlugin turns the given path into module, folder and appId. CheckFiles
 * compares these with the expected names, reads the module's exports and needed libraries, and
 * leaves in LoadingFindings what later steps use: libraries to load first and decorated names.
 * RunLoadProbe does the two loads and emits the missing entry points, which EntryPointCheck joins
 * with the decorated names into one verdict.
 */
#include "loading_checks.h"

#include <algorithm>
#include <filesystem>

#include "host_platform.h"
#include "module_file.h"
#include "platform.h"
#include "plugin_probe.h"
#include "supplier_plugin.h"

namespace plugincheck {

namespace fs = std::filesystem;

namespace {

std::string Join(const std::vector<std::string> &items) {
  std::string out;
  for (const std::string &s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Names under which a compiler exports an entry point when it is not declared as the SDK header does:
// __stdcall decoration ("Name@N", "_Name@N") or a C++ name ("_Z<len>Name...").
bool IsDecorationOf(const std::string &exported, const std::string &name) {
  if (exported == name) return false;
  // The "@" right after the name keeps out longer names that merely begin alike: GetSupplierInfo@4
  // and _GetSupplierInfo@4 match, GetSupplierInfoEx@4 does not.
  if (exported.rfind(name + "@", 0) == 0 || exported.rfind("_" + name + "@", 0) == 0) return true;
  // The C++ form carries the length of the name, 15 for GetSupplierInfo, so the prefix is
  // _Z15GetSupplierInfo. The parameter codes behind it vary and are not compared.
  return exported.rfind("_Z" + std::to_string(name.size()) + name, 0) == 0;
}

std::string FixFor(const std::string &decorated) {
  if (decorated.rfind("_Z", 0) == 0) {
    return "declare the entry points extern \"C\" (include qvNorvessa_supplier.h in the file that defines them)";
  }
  return "export plain names: define NVX_SUPPLIER_BUILD before including qvNorvessa_supplier.h, or link with a "
         ".def file (MinGW: Name = Name@N, or -Wl,--kill-at)";
}

}  // namespace

bool ResolvePlugin(const std::string &given, PluginPaths *paths, std::string *why) {
  std::error_code ec;
  fs::path path(given);
  // The error_code overloads answer false for a path that cannot be read, where the plain ones
  // would throw.
  if (fs::is_directory(path, ec)) {
    fs::path folder = fs::absolute(path, ec);
    // A path that ends in a separator, such as "plugins/A/", has an empty last part; its parent is
    // "plugins/A", whose last part is the appId.
    if (folder.filename().empty()) folder = folder.parent_path();
    paths->folder = folder.string();
    paths->appId = folder.filename().string();
    paths->module =
        (folder / (std::string(NVX_SUPPLIER_FILE_PREFIX) + paths->appId + nvx::platform::kModuleSuffix)).string();
    if (!fs::is_regular_file(paths->module, ec)) {
      *why = given + " holds no " + fs::path(paths->module).filename().string() +
             " (the engine loads <appId>/NVX_<appId>" + nvx::platform::kModuleSuffix + ")";
      return false;
    }
    return true;
  }
  if (!fs::is_regular_file(path, ec)) {
    *why = given + ": no such file or folder";
    return false;
  }
  // Made absolute so that a bare file name still has a parent folder to take the appId from. The
  // file's own name is not judged here; CheckFiles does that.
  const fs::path file = fs::absolute(path, ec);
  paths->module = file.string();
  paths->folder = file.parent_path().string();
  paths->appId = file.parent_path().filename().string();
  return true;
}

void CheckFiles(const PluginPaths &paths, Report *report, LoadingFindings *findings) {
  const std::string expected = std::string(NVX_SUPPLIER_FILE_PREFIX) + paths.appId + nvx::platform::kModuleSuffix;
  const std::string file = fs::path(paths.module).filename().string();
  // A wrong file name is reported before a too long appId, so the check adds a single line even
  // when both apply.
  if (file == expected && paths.appId.size() < NVX_SUPPLIER_APP_ID_SIZE) {
    report->Add(Status::kPass, "load.names",
                paths.appId + "/" + file + ", as the engine loads it for appId " + paths.appId);
  } else if (file != expected) {
    report->Add(
        Status::kFail, "load.names",
        "the module is " + paths.appId + "/" + file + ", the engine looks for " + paths.appId + "/" + expected,
        "a supplier with appId A installs NVXdll/A/NVX_A" + std::string(nvx::platform::kModuleSuffix));
  } else {
    report->Add(Status::kFail, "load.names",
                "appId " + paths.appId + " has " + std::to_string(paths.appId.size()) + " bytes",
                "an application id has at most 31 bytes");
  }

  const ModuleFile module = ReadModuleFile(paths.module);
  if (!module.readable) {
    report->Add(Status::kFail, "load.file", file + " is " + module.why,
                "a plug-in is a shared library of the host's platform");
    // Without a readable module there are no exports or libraries to judge, so the dependency
    // check adds no line.
    return;
  }
  // Decorated names for entry points that are not exported plainly.
  findings->decorated.clear();
  for (const char *name : probe::kEntryPoints) {
    // A plain export is enough; decorated copies beside it do not matter.
    if (std::find(module.exports.begin(), module.exports.end(), name) != module.exports.end()) continue;
    for (const std::string &e : module.exports) {
      if (IsDecorationOf(e, name)) findings->decorated.emplace_back(name, e);
    }
  }
  // Libraries of its own folder that it needs.
  std::vector<std::string> own;
  for (const std::string &lib : module.needed) {
    std::error_code ec;
    // Only libraries that lie beside the module are of interest here; the others are left to the
    // system's search.
    if (fs::is_regular_file(fs::path(paths.folder) / lib, ec)) own.push_back(lib);
  }
  if (own.empty()) {
    report->Add(Status::kPass, "load.dependencies",
                module.needed.empty() ? "needs no library"
                                      : "needs no library of its folder (" + Join(module.needed) + ")");
    return;
  }
  if (module.format == "PE") {
    report->Add(Status::kPass, "load.dependencies",
                "needs " + Join(own) + " of its folder, found there by LOAD_WITH_ALTERED_SEARCH_PATH");
    return;
  }
  // The Linux loader accepts both spellings of the token.
  const bool origin =
      module.runPath.find("$ORIGIN") != std::string::npos || module.runPath.find("${ORIGIN}") != std::string::npos;
  if (origin) {
    report->Add(Status::kPass, "load.dependencies",
                "needs " + Join(own) + " of its folder; RUNPATH " + module.runPath);
    return;
  }
  report->Add(Status::kFail, "load.dependencies",
              "needs " + Join(own) + " of its folder without RUNPATH $ORIGIN (" +
                  (module.runPath.empty() ? std::string("no run path") : "run path " + module.runPath) +
                  "): the engine's dlopen does not find it; fix: link with -Wl,-rpath,'$ORIGIN' (the remaining "
                  "checks load it first)",
              "a plug-in's own libraries are found in its folder: on Linux through RUNPATH $ORIGIN");
  // Full paths, since the loader would not find them by name. RunLoadProbe and RunLoginSequence
  // open such libraries before the module that needs them.
  for (const std::string &lib : own) findings->preload.push_back((fs::path(paths.folder) / lib).string());
}

// Returns 0 even when the module does not load: the verdict travels in the emitted lines, not in
// the exit code.
int RunLoadProbe(const std::string &module, const std::vector<std::string> &preload) {
  for (const std::string &lib : preload) {
    std::string why;
    // A failure is not reported here; the load below shows whether it matters.
    host::OpenLibrary(lib, &why);
  }
  EmitBegin("load.engine");
  const probe::PluginProbe found = probe::ProbePlugin(module);
  if (!found.loaded) {
    Emit(Status::kFail, "load.engine", "the engine's loader does not load it: " + found.loadError,
         "the module loads with the engine's own call (dlopen RTLD_NOW | RTLD_LOCAL; LoadLibraryExA with "
         "LOAD_WITH_ALTERED_SEARCH_PATH), its libraries found in its folder");
    // A module the engine cannot load gets no password-change check and no list of missing names.
    EmitEnd();
    return 0;
  }
  Emit(Status::kPass, "load.engine",
       preload.empty() ? "loads with the engine's loader and flags"
                       : "loads with the engine's loader and flags once its folder's libraries are loaded");
  // The password change loads the plug-in again, with the platform's plain search order.
  EmitBegin("load.password-change");
  nvx::platform::ModuleHandle plain = nvx::platform::LoadModulePlain(module.c_str());
  if (plain == nullptr) {
    Emit(
        Status::kFail, "load.password-change",
        "the password change's loader (plain search order) does not load it: NVX_ChangeSEpassword would fail with "
        "\"不能获取厂商模块,可能没有安装\"; fix: link its own libraries statically (Win32: or install them beside "
        "the "
        "host), or (Linux) give it RUNPATH $ORIGIN",
        "the module also loads with the engine's password-change call (LoadLibraryA; dlopen RTLD_NOW | "
        "RTLD_LOCAL), "
        "which does not look in the plug-in's folder on Win32");
  } else {
    // Only whether it loads is of interest, so the handle is given back at once.
    nvx::platform::UnloadModule(plain);
    Emit(Status::kPass, "load.password-change",
         "loads with the password change's loader too (plain search order)");
  }
  for (const std::string &m : found.missing) EmitMissing(m);
  EmitEnd();
  return 0;
}

Check EntryPointCheck(const std::vector<std::string> &missing, const LoadingFindings &findings) {
  if (missing.empty())
    return Check{"load.entry-points", Status::kPass, "all eleven entry points found under their plain names", ""};
  std::string names;
  std::string fix;
  for (const std::string &m : missing) {
    names += (names.empty() ? "" : ", ") + m;
    for (const auto &d : findings.decorated) {
      if (d.first == m) {
        // Each decorated form found is appended to its plain name, as in "GetSupplierInfo
        // (exported as GetSupplierInfo@4)". The last one seen decides the single fix shown.
        names += " (exported as " + d.second + ")";
        fix = FixFor(d.second);
      }
    }
  }
  return Check{"load.entry-points", Status::kFail,
               "not exported under its plain name: " + names + (fix.empty() ? std::string() : "; fix: " + fix),
               "all eleven entry points are exported under their plain names (GetSupplierInfo, not "
               "GetSupplierInfo@4), each "
               "required: the engine fails the load at the first missing one, whatever the mode"};
}

}  // namespace plugincheck
