// Supplier plug-in activation, release and the password change. At most one plug-in is active: its
// module is recorded in its supplier's row and ten of its entry points in the slots. The password
// change loads an instance of its own for the length of one call and touches neither.
#include <cstdint>
#include <cstring>

#include "base_path.h"
#include "gbk.h"
#include "messages.h"
#include "supplier_manager.h"
#include "text.h"

namespace nvx {

namespace {

constexpr int kAppIdBufferSize = 64;
constexpr int kPluginPathSize = 256;

// The entry points' names (kGetSupplierInfo, ...), from the SDK's one list.
#define NVX_ENTRY_POINT_NAME(name, argBytes) constexpr char k##name[] = #name;
NVX_SUPPLIER_ENTRY_POINTS(NVX_ENTRY_POINT_NAME)
#undef NVX_ENTRY_POINT_NAME

// Writes text into the caller's message buffer (cleared first, at most size - 1 bytes).
void Say(char *message, int size, const char *text) { FormatText(message, size, "%s", text); }

// The appId names a folder and a file that the engine loads and runs. One that could lead out of the
// base folder (a separator, a drive colon, "." or "..", read as GBK characters) counts as no appId. A
// trail byte 0x5C belongs to its character and is no backslash; '/', ':' and '.' lie below the trail
// range, so none is ever hidden.
bool AppIdStaysInBase(const char *appId) {
  if (SameText(appId, ".") || SameText(appId, "..")) return false;
  for (const char *c = appId; *c != '\0'; c += gbk::CharacterLength(c)) {
    if (gbk::CharacterLength(c) == 1 && (*c == '\\' || *c == '/' || *c == ':')) return false;
  }
  return true;
}

// The supplier's appId into appId (kAppIdBufferSize bytes, cleared first); false when the supplier has
// no row or its appId may not be used in a path.
bool FindPluginAppId(const SupplierManager &suppliers, int supplierId, char *appId) {
  ClearBuffer(appId, kAppIdBufferSize);
  if (suppliers.FindAppId(supplierId, appId, kAppIdBufferSize) != 0) return false;
  return AppIdStaysInBase(appId);
}

// <base>/<appId>/NVX_<appId><suffix>, cleared first. False (path empty) when there is no base folder or
// the path does not fit in kPluginPathSize - 1 characters: a cut path is never loaded.
bool PluginFilePath(const char *base, const char *appId, char *path) {
  return FormatBasePath(path, kPluginPathSize, kPluginFilePath, base, platform::kPathSeparator, appId,
                        platform::kPathSeparator, appId, platform::kModuleSuffix);
}

// <base>/<appId>, the folder handed to InitializeSession (whole whenever the file path is).
void PluginFolderPath(const char *base, const char *appId, char *path) {
  FormatBasePath(path, kPluginPathSize, kPluginFolderPath, base, platform::kPathSeparator, appId);
}

// Looks up one entry point into slot; when it is absent, says so in message and leaves slot as it was.
template <typename Fn>
bool Bind(platform::ModuleHandle module, const char *name, Fn *slot, char *message, int size) {
  void *address = platform::FindEntryPoint(module, name);
  if (address == nullptr) {
    FormatText(message, size, kMsgEntryPointMissing, name);
    return false;
  }
  *slot = reinterpret_cast<Fn>(address);
  return true;
}

// Binds the ten entry points in their order of look-up. GetSupplierInfo comes first and is called:
// the supplier's appBitmap must be covered by the reportedBitmap of the record it fills. On false the
// message says why; slots may be partly filled and the caller clears them.
bool BindEntryPoints(const SupplierManager &suppliers, int supplierId, platform::ModuleHandle module,
                     SupplierEntryPoints &slots, char *message, int size) {
  if (!Bind(module, kGetSupplierInfo, &slots.GetSupplierInfo, message, size)) return false;
  unsigned char info[NVX_SUPPLIER_INFO_SIZE] = {};
  CallPlugin(slots.GetSupplierInfo, info);
  const int appBitmap = suppliers.FindAppBitmap(supplierId);
  if (appBitmap == -1) {
    Say(message, size, kMsgNoAppBitmap);
    return false;
  }
  uint32_t reportedBitmap = 0;
  std::memcpy(&reportedBitmap, info + NVX_SUPPLIER_INFO_BITMAP_OFFSET, sizeof reportedBitmap);
  if ((static_cast<uint32_t>(appBitmap) & ~reportedBitmap) != 0) {
    Say(message, size, kMsgMethodNotSupported);
    return false;
  }
  return Bind(module, kGetcustCertDetail, &slots.GetcustCertDetail, message, size) &&
         Bind(module, kCheckServiceCertValid, &slots.CheckServiceCertValid, message, size) &&
         Bind(module, kInitializeSession, &slots.InitializeSession, message, size) &&
         Bind(module, kClearSession, &slots.ClearSession, message, size) &&
         Bind(module, kSignData, &slots.SignData, message, size) &&
         Bind(module, kVerifySignData, &slots.VerifySignData, message, size) &&
         Bind(module, kEnvelope, &slots.Envelope, message, size) &&
         Bind(module, kDownLoadCertificate, &slots.DownLoadCertificate, message, size) &&
         Bind(module, kUpTransCertificate, &slots.UpTransCertificate, message, size);
}

}  // namespace

bool SupplierManager::ActivateSupplier(int supplierPolicyId, const char *password, char *message, int size) {
  const int supplierId = GetSupplierId(supplierPolicyId);
  if (supplierId < 1) {
    Say(message, size, kMsgNoSupplierId);
    return false;
  }
  // Already active: not loaded again, no new session, the password is not looked at.
  if (supplierId == activeSupplierId_) return true;
  if (activeSupplierId_ != -1) ReleaseSupplier();
  return LoadSupplierModule(supplierId, password, message, size);
}

bool SupplierManager::LoadSupplierModule(int supplierId, const char *password, char *message, int size) {
  char appId[kAppIdBufferSize];
  if (!FindPluginAppId(*this, supplierId, appId)) {
    Say(message, size, kMsgNoAppId);
    return false;
  }
  char path[kPluginPathSize];
  if (!PluginFilePath(baseFolder_, appId, path)) {
    Say(message, size, kMsgModuleMissing);
    return false;
  }
  platform::ModuleHandle module = platform::LoadModuleForActivation(path);
  if (module == nullptr) {
    FormatText(message, size, kMsgModuleMissingAt, path);
    return false;
  }
  if (!BindEntryPoints(*this, supplierId, module, slots_, message, size)) {
    slots_ = SupplierEntryPoints();
    platform::UnloadModule(module);
    return false;
  }

  char folder[kPluginPathSize];
  PluginFolderPath(baseFolder_, appId, folder);
  ClearBuffer(message, size);
  if (!PluginTrue(entryPoints().InitializeSession(folder, password, message, size))) {
    // The plug-in's text stays in message. The module is not recorded yet, so it is unloaded here.
    ReleaseSupplier();
    platform::UnloadModule(module);
    return false;
  }
  activeSupplierId_ = supplierId;
  SetModule(supplierId, module);
  return true;
}

void SupplierManager::ReleaseSupplier() {
  entryPoints().ClearSession();
  slots_ = SupplierEntryPoints();
  if (activeSupplierId_ != -1) {
    platform::ModuleHandle module = FindModule(activeSupplierId_);
    if (module != nullptr) {
      platform::UnloadModule(module);
      SetModule(activeSupplierId_, nullptr);
    }
  }
  activeSupplierId_ = -1;
}

uint8_t SupplierManager::ChangeSupplierPassword(int supplierPolicyId, const char *current, const char *next,
                                                char *message, int size) {
  const int supplierId = GetSupplierId(supplierPolicyId);
  if (supplierId < 1) {
    Say(message, size, kMsgNoSupplierId);
    return 0;
  }
  char appId[kAppIdBufferSize];
  if (!FindPluginAppId(*this, supplierId, appId)) {
    Say(message, size, kMsgNoAppId);
    return 0;
  }
  char path[kPluginPathSize];
  const bool pathWhole = PluginFilePath(baseFolder_, appId, path);
  if (FindModule(supplierId) != nullptr) {
    Say(message, size, kMsgCertificateLoaded);
    return 0;
  }
  platform::ModuleHandle module = pathWhole ? platform::LoadModulePlain(path) : nullptr;
  if (module == nullptr) {
    Say(message, size, kMsgModuleMissing);
    return 0;
  }
  InitializeSessionFn initializeSession = nullptr;
  ClearSessionFn clearSession = nullptr;
  ChangePasswordFn changePassword = nullptr;
  if (!Bind(module, kInitializeSession, &initializeSession, message, size) ||
      !Bind(module, kClearSession, &clearSession, message, size) ||
      !Bind(module, kChangePassword, &changePassword, message, size)) {
    platform::UnloadModule(module);
    return 0;
  }

  char folder[kPluginPathSize];
  PluginFolderPath(baseFolder_, appId, folder);
  uint8_t changed = 0;
  ClearBuffer(message, size);
  if (PluginTrue(CallInitializeSession(initializeSession, folder, current, message, size))) {
    ClearBuffer(message, size);
    changed = static_cast<uint8_t>(CallChangePassword(changePassword, current, next, message, size) & 0xFF);
    CallPlugin(clearSession);
  }
  platform::UnloadModule(module);
  return changed;
}

}  // namespace nvx
