// Checks of a supplier plug-in that need no session: the module loads as the engine loads it for
// activation, it exports the eleven entry points, and its GetSupplierInfo reports the login methods it
// serves. Never calls InitializeSession or any entry point that would use a password or a key; shared
// by nvx doctor and the plug-in conformance checker.
#ifndef NVX_TOOLS_PLUGIN_PROBE_H
#define NVX_TOOLS_PLUGIN_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include "qvNorvessa_supplier.h"

namespace probe {

// The eleven entry points of a supplier plug-in, in the order the engine looks them up (ChangePassword,
// which only the password change uses, last).
constexpr int kEntryPointCount = NVX_SUPPLIER_ENTRY_POINT_COUNT;
extern const char *const kEntryPoints[kEntryPointCount];

struct PluginProbe {
  bool loaded = false;
  std::string loadError;              // why the module did not load
  std::vector<std::string> missing;   // entry points it does not export
  bool infoCalled = false;            // GetSupplierInfo was exported and called
  int32_t reportedBitmap = 0;         // the int32 at offset 4 of its SupplierInfo
};

// Loads the plug-in at path as the engine does for activation, looks up every entry point, calls
// GetSupplierInfo on a cleared 244-byte record when it is there, and unloads the module.
PluginProbe ProbePlugin(const std::string &path);

// True when reportedBitmap has the bit of login method (1 << (method - 1)); false for a method out of 1..31.
bool BitmapCovers(int32_t reportedBitmap, int method);

}  // namespace probe

#endif  // NVX_TOOLS_PLUGIN_PROBE_H
