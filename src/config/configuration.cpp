// Reading Norvessa.ini into the tables: ReadIniSection gives a section's (key, value) pairs in file order
// through the platform's profile reader; LoadConfiguration turns the three sections into rows.
#include <unordered_map>
#include <vector>

#include "base_path.h"
#include "field_record.h"
#include "platform.h"
#include "src/engine/messages.h"
#include "supplier_manager.h"
#include "text.h"

namespace nvx {

namespace {

// Profile reader buffers (sizes include the terminating NUL).
constexpr int kKeyListSize = 2046;   // the names of one section, each ended by a NUL
constexpr int kIniValueSize = 255;   // one value: at most 254 bytes
constexpr int kIniKeySize = 255;     // the part of a key name the engine keeps
constexpr int kNumberItemSize = 16;  // a number item: at most its first 15 characters count
constexpr int kConfigPathSize = 256;

struct IniPair {
  char key[kIniKeySize];
  char value[kIniValueSize];
};

// Calls visit(pair) for each (key, value) pair of one section in file order; none for an empty file path.
// Each pair lives only for its call (a section's pairs are not kept: they hold 510 bytes each); before
// the first, expect(count) tells how many will come, so that a table grows once.
//
// Key names longer than 254 bytes: the value is read with the whole name as the key list gives it, so the
// line's own value is found; the pair keeps the first 254 bytes of the name, which is all that its use as
// a number needs (only the digits after the leading blanks and sign count).
//
// The walk over the key list stays inside the list's bytes: Windows does not always end a cut list with
// a second NUL (a list of two-byte names cut at the narrow stage ends with the last byte's single NUL).
template <typename Expect, typename Visit>
void ReadIniSection(const char *file, const char *section, Expect expect, Visit visit) {
  if (file == nullptr || file[0] == '\0') return;

  // One byte more than the reader is given, always NUL: every name in the list ends within the array.
  char keyList[kKeyListSize + 1];
  ClearBuffer(keyList, sizeof keyList);
  platform::ReadProfileString(section, nullptr, "", keyList, kKeyListSize, file);

  int names = 0;
  for (int at = 0; at < kKeyListSize && keyList[at] != '\0'; at += TextLength(keyList + at) + 1) ++names;
  expect(static_cast<size_t>(names));
  int position = 0;
  for (int step = 0; step < kKeyListSize && position < kKeyListSize; ++step) {
    const char *name = keyList + position;
    const int length = TextLength(name);
    if (length == 0) break;
    IniPair pair;
    ClearBuffer(pair.key, kIniKeySize);
    ClearBuffer(pair.value, kIniValueSize);
    CopyText(pair.key, kIniKeySize, name);
    platform::ReadProfileString(section, name, "", pair.value, kIniValueSize, file);
    visit(pair);
    position += length + 1;
  }
}

// Item index of a ',' list read as a number (copied into a 16-byte buffer first).
int ReadNumberItem(const char *value, int index) {
  char item[kNumberItemSize];
  ClearBuffer(item, kNumberItemSize);
  GetField(value, index, item, kNumberItemSize, kListDelimiter);
  return ReadDecimal(item);
}

// The file is read once for all the lookups of one load, and forgotten after it.
class ProfileReading {
 public:
  ProfileReading() { platform::BeginProfileReading(); }
  ~ProfileReading() { platform::EndProfileReading(); }
  ProfileReading(const ProfileReading &) = delete;
  ProfileReading &operator=(const ProfileReading &) = delete;
};

}  // namespace

void SupplierManager::LoadConfiguration(const char *base) {
  const ProfileReading reading;
  ClearBuffer(baseFolder_, kManagerBaseFolderSize);
  CopyText(baseFolder_, kManagerBaseFolderSize, base);

  // No base folder, or a path that does not fit: no file is read (the path stays empty).
  char path[kConfigPathSize];
  FormatBasePath(path, kConfigPathSize, kConfigurationPath, baseFolder_, platform::kPathSeparator);

  ReadIniSection(
      path, kSectionSafePolicy, [this](size_t n) { safePolicies_.reserve(safePolicies_.size() + n); },
      [this](const IniPair &pair) {
        SafePolicyEntry row;
        ClearBuffer(&row, sizeof row);
        row.id = ReadDecimal(pair.key);
        CopyText(row.name, kConfigNameSize, pair.value);
        safePolicies_.push_back(row);
      });

  ReadIniSection(
      path, kSectionSafeSupplier, [this](size_t n) { safeSuppliers_.reserve(safeSuppliers_.size() + n); },
      [this](const IniPair &pair) {
        SafeSupplierEntry row;
        ClearBuffer(&row, sizeof row);
        row.id = ReadDecimal(pair.key);
        GetField(pair.value, 0, row.name, kConfigNameSize, kListDelimiter);
        GetField(pair.value, 1, row.appId, kAppIdSize, kListDelimiter);
        row.option = ReadNumberItem(pair.value, 2);
        row.appBitmap = 0;
        row.moduleHandle = nullptr;
        safeSuppliers_.push_back(row);
      });

  // Read last, so that the names can use every SafePolicy and SafeSupplier row, wherever it stands. The
  // first row of each id (as FindSupplier and FindMethod find it), looked up once per policy by hash.
  std::unordered_map<int, const SafeSupplierEntry *> suppliers;
  for (const SafeSupplierEntry &supplier : safeSuppliers_) suppliers.try_emplace(supplier.id, &supplier);
  std::unordered_map<int, const SafePolicyEntry *> methods;
  for (const SafePolicyEntry &method : safePolicies_) methods.try_emplace(method.id, &method);
  ReadIniSection(
      path, kSectionSupplierPolicy,
      [this](size_t n) { supplierPolicies_.reserve(supplierPolicies_.size() + n); },
      [&](const IniPair &pair) {
        SupplierPolicyEntry row;
        ClearBuffer(&row, sizeof row);
        row.id = ReadDecimal(pair.key);
        row.supplierId = ReadNumberItem(pair.value, 0);
        row.loginMethod = ReadNumberItem(pair.value, 1);
        if (const auto supplier = suppliers.find(row.supplierId); supplier != suppliers.end()) {
          CopyText(row.name, kConfigNameSize, supplier->second->name);
        }
        if (const auto method = methods.find(row.loginMethod); method != methods.end()) {
          const int used = TextLength(row.name);
          CopyText(row.name + used, kConfigNameSize - used, method->second->name);
        }
        supplierPolicies_.push_back(row);
      });
}

}  // namespace nvx
