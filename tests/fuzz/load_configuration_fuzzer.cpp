// Fuzzes LoadConfiguration and BuildPolicyList as a whole: each input is written as Norvessa.ini into a
// base folder of the fuzzer's own and read by a fresh engine. Checks that every text of every row ends
// within its field and that the policy list is well formed (count, ids, zeros after each name).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "login_engine.h"

namespace {

std::string &BaseFolder() {
  static std::string base;
  return base;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

template <size_t N>
void CheckText(const char (&field)[N]) {
  Check(std::memchr(field, '\0', N) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("nvx-fuzz-config-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  BaseFolder() = folder.string();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(BaseFolder(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = BaseFolder() + "/Norvessa.ini";
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  auto engine = std::make_unique<nvx::LoginEngine>();
  engine->suppliers.LoadConfiguration(BaseFolder().c_str());
  engine->BuildPolicyList();

  const nvx::SupplierManager &suppliers = engine->suppliers;
  for (const nvx::SafePolicyEntry &row : suppliers.safePolicies()) CheckText(row.name);
  for (const nvx::SafeSupplierEntry &row : suppliers.safeSuppliers()) {
    CheckText(row.name);
    CheckText(row.appId);
    Check(row.appBitmap == 0 && row.moduleHandle == nullptr);
  }
  for (const nvx::SupplierPolicyEntry &row : suppliers.supplierPolicies()) CheckText(row.name);

  const nvx::PolicyList &list = engine->policyList;
  const int rows = suppliers.GetSupplierPolicyCount();
  Check(list.count == (rows < 16 ? rows : 16));
  for (int k = 0; k < nvx::kPolicyListItems; ++k) {
    const nvx::PolicyListItem &item = list.items[k];
    Check(item.id == (k < list.count ? k + 1 : 0));
    const void *nul = std::memchr(item.name, '\0', sizeof item.name);
    Check(nul != nullptr);
    for (const char *p = static_cast<const char *>(nul); p < item.name + sizeof item.name; ++p) Check(*p == '\0');
  }
  return 0;
}
