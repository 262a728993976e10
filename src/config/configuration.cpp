// Reading Norvessa.ini into the tables.
#include "supplier_manager.h"
#include "text.h"

namespace nvx {

void SupplierManager::LoadConfiguration(const char *base) {
  ClearBuffer(baseFolder_, kManagerBaseFolderSize);
  CopyText(baseFolder_, kManagerBaseFolderSize, base);
}

}  // namespace nvx
