// The SupplierManager's tables and the queries on them; every query answers from the first matching row.
#include <cstring>

#include "supplier_manager.h"
#include "text.h"

namespace nvx {

// Answers questions about the configuration by joining tables with linear scans: a supplier-policy
// id finds its policy row, and that row's supplierId finds the supplier row. LoadConfiguration
// appends the rows; of the methods here only SetModule changes one. An id without a row gives a
// fallback number or a failure result, and output buffers then stay untouched. activeSupplierId_
// starts at -1, the value HasActivePlugin takes as no plug-in.
SupplierManager::SupplierManager()
    : slots_(), safePolicies_(), safeSuppliers_(), supplierPolicies_(), activeSupplierId_(-1), baseFolder_() {}

// Frees the tables; an active plug-in is neither closed nor unloaded here.
SupplierManager::~SupplierManager() = default;

// The pointer leads into the vector itself, so it must not be kept across a LoadConfiguration
// call, whose push_back may move the rows.
const SupplierPolicyEntry *SupplierManager::FindPolicy(int supplierPolicyId) const {
  for (const SupplierPolicyEntry &row : supplierPolicies_) {
    if (row.id == supplierPolicyId) return &row;
  }
  return nullptr;
}

// LoadConfiguration calls this while it appends to supplierPolicies_; the supplier rows sit in
// another vector, so the row found stays in place.
const SafeSupplierEntry *SupplierManager::FindSupplier(int supplierId) const {
  for (const SafeSupplierEntry &row : safeSuppliers_) {
    if (row.id == supplierId) return &row;
  }
  return nullptr;
}

const SafePolicyEntry *SupplierManager::FindMethod(int methodId) const {
  for (const SafePolicyEntry &row : safePolicies_) {
    if (row.id == methodId) return &row;
  }
  return nullptr;
}

int SupplierManager::GetLoginMethod(int supplierPolicyId) const {
  const SupplierPolicyEntry *policy = FindPolicy(supplierPolicyId);
  return policy != nullptr ? policy->loginMethod : -1;
}

int SupplierManager::GetSupplierId(int supplierPolicyId) const {
  const SupplierPolicyEntry *policy = FindPolicy(supplierPolicyId);
  return policy != nullptr ? policy->supplierId : -1;
}

// The fallback 1 covers both an unknown policy and a policy whose supplier has no row. A policy 3
// read from "7,2" without a supplier 7 gives option 1 here, though GetLoginMethod(3) still gives
// 2.
int SupplierManager::GetSupplierOption(int supplierPolicyId) const {
  const SupplierPolicyEntry *policy = FindPolicy(supplierPolicyId);
  const SafeSupplierEntry *supplier = policy != nullptr ? FindSupplier(policy->supplierId) : nullptr;
  return supplier != nullptr ? supplier->option : 1;
}

int SupplierManager::GetSupplierAppId(int supplierPolicyId, char *buffer, int size) const {
  const SupplierPolicyEntry *policy = FindPolicy(supplierPolicyId);
  const SafeSupplierEntry *supplier = policy != nullptr ? FindSupplier(policy->supplierId) : nullptr;
  if (supplier == nullptr) return -1;
  CopyAtMost(buffer, size, supplier->appId);
  return 0;
}

int SupplierManager::GetSupplierName(int supplierPolicyId, char *buffer, int size) const {
  const SupplierPolicyEntry *policy = FindPolicy(supplierPolicyId);
  const SafeSupplierEntry *supplier = policy != nullptr ? FindSupplier(policy->supplierId) : nullptr;
  if (supplier == nullptr) return -1;
  CopyAtMost(buffer, size, supplier->name);
  return 0;
}

int SupplierManager::GetSupplierPolicyCount() const { return static_cast<int>(supplierPolicies_.size()); }

// On false nothing is written: BuildPolicyList relies on this to leave an item zero, apart from
// its id, when no row has that id.
bool SupplierManager::GetPolicyItem(int supplierPolicyId, char *name, int size, int32_t *loginMethod,
                                    int32_t *option) const {
  const SupplierPolicyEntry *policy = FindPolicy(supplierPolicyId);
  if (policy == nullptr) return false;
  CopyAtMost(name, size, policy->name);
  if (loginMethod != nullptr) *loginMethod = policy->loginMethod;
  // The option belongs to the supplier row, so it takes a second lookup through the same policy
  // id.
  if (option != nullptr) *option = GetSupplierOption(supplierPolicyId);
  return true;
}

int SupplierManager::FindAppId(int supplierId, char *buffer, int size) const {
  const SafeSupplierEntry *supplier = FindSupplier(supplierId);
  if (supplier == nullptr) return -1;
  CopyAtMost(buffer, size, supplier->appId);
  return 0;
}

int SupplierManager::FindAppBitmap(int supplierId) const {
  const SafeSupplierEntry *supplier = FindSupplier(supplierId);
  return supplier != nullptr ? supplier->appBitmap : -1;
}

// Null means either an unknown supplier or a row whose handle is not set, as LoadConfiguration
// leaves it.
platform::ModuleHandle SupplierManager::FindModule(int supplierId) const {
  const SafeSupplierEntry *supplier = FindSupplier(supplierId);
  return supplier != nullptr ? supplier->moduleHandle : nullptr;
}

// With duplicate ids only the first row takes the handle, the same row FindModule reads; an
// unknown id changes nothing.
void SupplierManager::SetModule(int supplierId, platform::ModuleHandle handle) {
  for (SafeSupplierEntry &row : safeSuppliers_) {
    if (row.id == supplierId) {
      row.moduleHandle = handle;
      return;
    }
  }
}

}  // namespace nvx
