// ReadModuleFile on the test plug-in's variants as the build made them (ELF natively, PE in the cross
// build) and on every cut of a real module: the names and libraries it reports, and that no cut or
// damaged file makes it read outside the file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "module_file.h"
#include "qvNorvessa_supplier.h"

namespace plugincheck {
namespace {

const std::string kVariants = NVX_TEST_VARIANTS_DIR;
const std::string kModule = NVX_TEST_MODULE_NAME;

std::string Variant(const std::string &name) { return kVariants + "/" + name + "/" + kModule; }

bool Has(const std::vector<std::string> &list, const std::string &item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ScratchFile {
 public:
  explicit ScratchFile(const std::string &bytes) : path_(testing::TempDir() + "module_file_test.bin") {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

TEST(ModuleFile, ReportsThePlainExportsOfTheReferenceVariant) {
  const ModuleFile m = ReadModuleFile(Variant("reference"));
  ASSERT_TRUE(m.readable) << m.why;
#define NVX_ENTRY_POINT_NAME(name, argBytes) #name,
  for (const char *name : {NVX_SUPPLIER_ENTRY_POINTS(NVX_ENTRY_POINT_NAME)}) {
#undef NVX_ENTRY_POINT_NAME
    EXPECT_TRUE(Has(m.exports, name)) << name;
  }
}

TEST(ModuleFile, ReportsDecoratedNamesAsTheyAreExported) {
  const ModuleFile m = ReadModuleFile(Variant("decorated"));
  ASSERT_TRUE(m.readable) << m.why;
  EXPECT_FALSE(Has(m.exports, "GetSupplierInfo"));
  const bool decorated = Has(m.exports, "GetSupplierInfo@4") || Has(m.exports, "_Z15GetSupplierInfoPv");
  EXPECT_TRUE(decorated);
}

TEST(ModuleFile, LacksTheEntryPointTheVariantLeavesOut) {
  const ModuleFile m = ReadModuleFile(Variant("lacks-entry-point"));
  ASSERT_TRUE(m.readable) << m.why;
  EXPECT_FALSE(Has(m.exports, "VerifySignData"));
  EXPECT_TRUE(Has(m.exports, "Envelope"));
}

TEST(ModuleFile, ReportsTheLibrariesItNeeds) {
  const ModuleFile m = ReadModuleFile(Variant("reference"));
  ASSERT_TRUE(m.readable) << m.why;
  EXPECT_FALSE(m.needed.empty());
  if (m.format == "ELF") {
    const ModuleFile dependent = ReadModuleFile(Variant("needs-library"));
    ASSERT_TRUE(dependent.readable) << dependent.why;
    EXPECT_TRUE(Has(dependent.needed, "libnvxpc_dependency.so"));
    EXPECT_EQ(dependent.runPath, "");
  } else {
    EXPECT_TRUE(Has(m.needed, "KERNEL32.dll"));
  }
}

TEST(ModuleFile, NamesWhatIsNoModule) {
  const ScratchFile text("just a text file, no module\n");
  const ModuleFile m = ReadModuleFile(text.Path());
  EXPECT_FALSE(m.readable);
  EXPECT_EQ(m.why, "neither an ELF nor a PE file");
  EXPECT_EQ(ReadModuleFile(testing::TempDir() + "no-such-module.bin").why, "cannot be read");
}

// Every cut of the first 4 KiB and 1024 further cuts spread over the file, and the whole file with bytes
// flipped: the reader answers from the bytes it has, never beyond them (ASan watches the run).
TEST(ModuleFile, StaysWithinCutAndDamagedFiles) {
  const std::string whole = Bytes(Variant("reference"));
  ASSERT_GT(whole.size(), 4096u);
  const size_t step = std::max<size_t>(97, whole.size() / 1024);
  for (size_t n = 0; n < whole.size(); n += n < 4096 ? 1 : step) {
    const ModuleFile m = ReadModuleBytes(std::string_view(whole).substr(0, n));
    if (n < 16) {
      EXPECT_FALSE(m.readable) << n;
    }
  }
  std::string damaged = whole;
  for (size_t i = 64; i < damaged.size(); i += 13) damaged[i] = static_cast<char>(~damaged[i]);
  ReadModuleBytes(damaged);
}

}  // namespace
}  // namespace plugincheck
