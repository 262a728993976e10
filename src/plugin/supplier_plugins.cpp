// Supplier plug-in activation, release and the password change.
#include "supplier_manager.h"
#include "text.h"

namespace nvx {

bool SupplierManager::ActivateSupplier(int, const char *, char *, int) { return false; }
bool SupplierManager::LoadSupplierModule(int, const char *, char *, int) { return false; }
void SupplierManager::ReleaseSupplier() {}
uint8_t SupplierManager::ChangeSupplierPassword(int, const char *, const char *, char *, int) { return 0; }

}  // namespace nvx
