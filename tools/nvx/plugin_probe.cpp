/*
 * Loads a supplier plug-in, notes which entry points it lacks, asks it for its method bitmap and
 * unloads it again; BitmapCovers then tests that bitmap for one login method.
 */
#include "plugin_probe.h"

#include <cstring>

#include "host_platform.h"
#include "platform.h"
#include "supplier_plugin.h"

namespace probe {

// Turns the header's list into names, so order and count follow it.
#define NVX_ENTRY_POINT_NAME(name, argBytes) #name,
const char *const kEntryPoints[kEntryPointCount] = {NVX_SUPPLIER_ENTRY_POINTS(NVX_ENTRY_POINT_NAME)};
#undef NVX_ENTRY_POINT_NAME

PluginProbe ProbePlugin(const std::string &path) {
  PluginProbe result;
  nvx::platform::ModuleHandle module = nvx::platform::LoadModuleForActivation(path.c_str());
  if (module == nullptr) {
    // The engine's loader gives no reason; the host platform's loader says what the system said.
    std::string why;
    void *again = host::OpenLibrary(path, &why);
    result.loadError = again == nullptr ? why : "the engine's way of loading it failed";
    return result;
  }
  result.loaded = true;
  for (const char *name : kEntryPoints) {
    if (nvx::platform::FindEntryPoint(module, name) == nullptr) result.missing.push_back(name);
  }
  auto info = reinterpret_cast<GetSupplierInfoFn>(nvx::platform::FindEntryPoint(module, "GetSupplierInfo"));
  if (info != nullptr) {
    unsigned char record[NVX_SUPPLIER_INFO_SIZE];
    std::memset(record, 0, sizeof record);
    info(record);
    // Copied by memcpy because the offset is into a plain byte array with no int32 alignment.
    std::memcpy(&result.reportedBitmap, record + NVX_SUPPLIER_INFO_BITMAP_OFFSET, sizeof result.reportedBitmap);
    result.infoCalled = true;
  }
  // Last, since info points into the module.
  nvx::platform::UnloadModule(module);
  return result;
}

bool BitmapCovers(int32_t reportedBitmap, int method) {
  // Keeps the shift within 0 to 30; method 3 tests bit 2, value 4.
  if (method < 1 || method > 31) return false;
  return (static_cast<uint32_t>(reportedBitmap) & (uint32_t{1} << (method - 1))) != 0;
}

}  // namespace probe
