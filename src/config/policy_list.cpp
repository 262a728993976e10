// Building the policy list from the tables: item k describes the supplier policy whose id is k + 1,
// whatever order the rows stand in; every byte not written stays zero.
#include <cstring>

#include "login_engine.h"

namespace nvx {

bool LoginEngine::BuildPolicyList() {
  const int rows = suppliers.GetSupplierPolicyCount();
  std::memset(&policyList, 0, sizeof policyList);
  const int count = rows < kPolicyListItems ? rows : kPolicyListItems;
  for (int k = 0; k < count; ++k) {
    PolicyListItem &item = policyList.items[k];
    item.id = k + 1;
    suppliers.GetPolicyItem(k + 1, item.name, kPolicyNameSize, &item.loginMethod, &item.option);
  }
  policyList.count = count;
  return true;
}

}  // namespace nvx
