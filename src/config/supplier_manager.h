// The SupplierManager: the three configuration tables read from Norvessa.ini and the queries on them,
// and the active supplier plug-in (its module, its bound entry points and activeSupplierId). Tables only
// grow; at most one plug-in is active at a time.
#ifndef NVX_CONFIG_SUPPLIER_MANAGER_H
#define NVX_CONFIG_SUPPLIER_MANAGER_H

#include <cstdint>
#include <vector>

#include "platform.h"
#include "plugin_calls.h"

namespace nvx {

constexpr int kConfigNameSize = 128;
constexpr int kAppIdSize = 32;
constexpr int kManagerBaseFolderSize = 260;

struct SafePolicyEntry {
  int32_t id;
  char name[kConfigNameSize];
};

struct SafeSupplierEntry {
  int32_t id;
  int32_t appBitmap;
  int32_t option;
  char appId[kAppIdSize];
  char name[kConfigNameSize];
  platform::ModuleHandle moduleHandle;
};

struct SupplierPolicyEntry {
  int32_t id;
  int32_t loginMethod;
  int32_t supplierId;
  char name[kConfigNameSize];
};

class SupplierManager {
 public:
  SupplierManager();
  virtual ~SupplierManager();
  SupplierManager(const SupplierManager &) = delete;
  SupplierManager &operator=(const SupplierManager &) = delete;

  // Configuration: keeps the base folder and appends the rows of the three sections of
  // <base>/Norvessa.ini. Cannot fail.
  void LoadConfiguration(const char *base);

  // Queries by supplier-policy id (first matching row).
  int GetLoginMethod(int supplierPolicyId) const;
  int GetSupplierId(int supplierPolicyId) const;
  int GetSupplierOption(int supplierPolicyId) const;
  int GetSupplierAppId(int supplierPolicyId, char *buffer, int size) const;
  int GetSupplierName(int supplierPolicyId, char *buffer, int size) const;
  int GetSupplierPolicyCount() const;
  bool GetPolicyItem(int supplierPolicyId, char *name, int size, int32_t *loginMethod, int32_t *option) const;

  // Queries by supplier id (first matching row).
  int FindAppId(int supplierId, char *buffer, int size) const;
  int FindAppBitmap(int supplierId) const;
  platform::ModuleHandle FindModule(int supplierId) const;
  void SetModule(int supplierId, platform::ModuleHandle handle);

  // Plug-ins.
  bool ActivateSupplier(int supplierPolicyId, const char *password, char *message, int size);
  void ReleaseSupplier();
  uint8_t ChangeSupplierPassword(int supplierPolicyId, const char *current, const char *next, char *message,
                                 int size);
  bool CheckChallengeAnswer(const char *challenge, int challengeLength, const char *answer, int answerLength,
                            char *errorText, int errorSize);

  // The active plug-in's entry points, each called through its bounded call (plugin_calls.h); an
  // empty slot answers 0.
  PluginCalls entryPoints() const { return PluginCalls(slots_); }
  // The slots themselves (all null when no plug-in is active).
  const SupplierEntryPoints &slots() const { return slots_; }
  int activeSupplierId() const { return activeSupplierId_; }
  bool HasActivePlugin() const { return activeSupplierId_ != -1; }

  const std::vector<SafePolicyEntry> &safePolicies() const { return safePolicies_; }
  const std::vector<SafeSupplierEntry> &safeSuppliers() const { return safeSuppliers_; }
  const std::vector<SupplierPolicyEntry> &supplierPolicies() const { return supplierPolicies_; }

 private:
  bool LoadSupplierModule(int supplierId, const char *password, char *message, int size);
  const SupplierPolicyEntry *FindPolicy(int supplierPolicyId) const;
  const SafeSupplierEntry *FindSupplier(int supplierId) const;
  const SafePolicyEntry *FindMethod(int methodId) const;

  SupplierEntryPoints slots_;
  std::vector<SafePolicyEntry> safePolicies_;
  std::vector<SafeSupplierEntry> safeSuppliers_;
  std::vector<SupplierPolicyEntry> supplierPolicies_;
  int32_t activeSupplierId_;
  char baseFolder_[kManagerBaseFolderSize];
};

}  // namespace nvx

#endif  // NVX_CONFIG_SUPPLIER_MANAGER_H
