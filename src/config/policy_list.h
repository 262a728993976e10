// The policy list: the 2244-byte block of at most 16 login choices that the host receives byte for byte
// (little-endian int32s, NUL-terminated GBK names).
#ifndef NVX_CONFIG_POLICY_LIST_H
#define NVX_CONFIG_POLICY_LIST_H

#include <cstddef>
#include <cstdint>

#include "qvNorvessa.h"  // NVX_PolicyList, the host's view of the same block

namespace nvx {

constexpr int kPolicyListItems = 16;
constexpr int kPolicyNameSize = 128;

struct PolicyListItem {
  int32_t id;           // k + 1: the supplier-policy id the item describes
  int32_t loginMethod;
  int32_t option;       // the supplier's option; 1 when the supplier is not configured
  char name[kPolicyNameSize];
};

struct PolicyList {
  int32_t count;  // items in use, 0 to 16
  PolicyListItem items[kPolicyListItems];
};

static_assert(sizeof(PolicyListItem) == 140, "policy list item is 140 bytes");
static_assert(offsetof(PolicyListItem, loginMethod) == 4, "item layout");
static_assert(offsetof(PolicyListItem, option) == 8, "item layout");
static_assert(offsetof(PolicyListItem, name) == 12, "item layout");
static_assert(offsetof(PolicyList, items) == 4, "list layout");
static_assert(sizeof(PolicyList) == 2244, "policy list is 2244 bytes");
static_assert(sizeof(PolicyList) == sizeof(NVX_PolicyList) && sizeof(PolicyListItem) == sizeof(NVX_PolicyListItem) &&
                  offsetof(PolicyListItem, loginMethod) == offsetof(NVX_PolicyListItem, loginMethod) &&
                  offsetof(PolicyListItem, option) == offsetof(NVX_PolicyListItem, option) &&
                  offsetof(PolicyListItem, name) == offsetof(NVX_PolicyListItem, name) &&
                  kPolicyNameSize == NVX_POLICY_NAME_SIZE && kPolicyListItems == NVX_POLICY_LIST_ITEMS,
              "the engine's policy list is the public header's");

}  // namespace nvx

#endif  // NVX_CONFIG_POLICY_LIST_H
