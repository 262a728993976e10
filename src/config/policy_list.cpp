// Building the policy list from the tables.
#include <cstring>

#include "login_engine.h"

namespace nvx {

bool LoginEngine::BuildPolicyList() {
  std::memset(&policyList, 0, sizeof policyList);
  return true;
}

}  // namespace nvx
