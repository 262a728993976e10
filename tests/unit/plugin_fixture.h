// Fixture of the supplier plug-in tests: an engine over a configuration with three suppliers and the
// policies the edge cases need, the plug-in double's script reset, and readable views of the double's
// call log and of the engine's entry-point slots. Every test must leave no plug-in module loaded.
#ifndef NVX_TESTS_PLUGIN_FIXTURE_H
#define NVX_TESTS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "platform.h"
#include "plugin_double_install.h"
#include "plugin_double_script.h"

namespace nvx::test {

// Supplier policies of PluginIni().
constexpr int kAlphaCert = 1;       // supplier 1 Alpha, appId "alpha", certificate
constexpr int kAlphaCertAgain = 2;  // supplier 1 again, certificate
constexpr int kBetaCert = 3;        // supplier 2 Beta, appId "beta", certificate
constexpr int kSupplierZero = 4;    // supplier id 0
constexpr int kSupplierNegative = 5;  // supplier id -1
constexpr int kSupplierAbsent = 6;  // supplier 9, not in SafeSupplier
constexpr int kGammaCert = 7;       // supplier 3 Gamma, appId "gamma", whose plug-in is never installed
constexpr int kAlphaCode = 8;       // supplier 1, code typed at login
constexpr int kUnknownPolicy = 99;  // not configured

// extraSuppliers and extraPolicies are lines appended to their sections (a section counts only once).
inline std::string PluginIni(const std::string &extraSuppliers = "", const std::string &extraPolicies = "") {
  return "[SafePolicy]\n"
         "1=Code\n"
         "2=Certificate\n"
         "3=SMS\n"
         "[SafeSupplier]\n"
         "1=Alpha,alpha,1\n"
         "2=Beta,beta,1\n"
         "3=Gamma,gamma,1\n" +
         extraSuppliers +
         "[SupplierPolicy]\n"
         "1=1,2\n"
         "2=1,2\n"
         "3=2,2\n"
         "4=0,2\n"
         "5=-1,2\n"
         "6=9,2\n"
         "7=3,2\n"
         "8=1,1\n" +
         extraPolicies;
}

// Names of the double's call-log entries, as the call views print them.
inline const char *PluginEntryName(int entry) {
  static const char *const kNames[kPluginEntryCount] = {
      "GetSupplierInfo", "InitializeSession", "ClearSession", "ChangePassword",
      "GetcustCertDetail", "CheckServiceCertValid", "SignData", "VerifySignData",
      "Envelope", "DownLoadCertificate", "UpTransCertificate"};
  if (entry == kPluginLoaded) return "loaded";
  if (entry == kPluginUnloaded) return "unloaded";
  return entry >= 0 && entry < kPluginEntryCount ? kNames[entry] : "?";
}

class PluginFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    PluginDouble_Reset();
  }

  void TearDown() override {
    EngineFixture::TearDown();  // releases an active plug-in, as the next library load would find it
    EXPECT_EQ(PluginDouble_LoadedCount(nullptr), 0) << "a plug-in module was left in the process";
  }

  // Writes PluginIni(), installs the full double for alpha and beta and initialises the engine.
  void InitWithPlugins() {
    WriteIni(PluginIni());
    Install("alpha");
    Install("beta");
    Init();
  }

  void Install(const std::string &appId, const std::string &variant = "full") {
    ASSERT_FALSE(plugin_double::Install(base, appId, variant).empty()) << variant << " as " << appId;
  }

  static SupplierManager &Suppliers() { return TheEngine().suppliers; }

  // The paths the engine builds for appId: <base><sep><appId> and <base><sep><appId><sep>NVX_<appId><suffix>.
  std::string FolderOf(const std::string &appId) const { return base.string() + platform::kPathSeparator + appId; }
  std::string FileOf(const std::string &appId) const {
    return FolderOf(appId) + platform::kPathSeparator + "NVX_" + appId + platform::kModuleSuffix;
  }

  // The call log from index from on, as "appId:Entry".
  static std::vector<std::string> Calls(int from = 0) {
    std::vector<std::string> names;
    for (int i = from; i < PluginDouble_CallCount(); ++i) {
      const PluginCall *call = PluginDouble_Call(i);
      names.push_back(std::string(call->appId) + ":" + PluginEntryName(call->entry));
    }
    return names;
  }

  // The last recorded call of entry (null when there is none).
  static const PluginCall *LastCall(int entry) {
    for (int i = PluginDouble_CallCount() - 1; i >= 0; --i) {
      if (PluginDouble_Call(i)->entry == entry) return PluginDouble_Call(i);
    }
    return nullptr;
  }

  // The ten slots with their entry-point names, in slot order.
  static std::vector<std::pair<const char *, void *>> Slots() {
    const SupplierEntryPoints &s = Suppliers().slots();
    return {{"CheckServiceCertValid", reinterpret_cast<void *>(s.CheckServiceCertValid)},
            {"GetcustCertDetail", reinterpret_cast<void *>(s.GetcustCertDetail)},
            {"GetSupplierInfo", reinterpret_cast<void *>(s.GetSupplierInfo)},
            {"InitializeSession", reinterpret_cast<void *>(s.InitializeSession)},
            {"ClearSession", reinterpret_cast<void *>(s.ClearSession)},
            {"SignData", reinterpret_cast<void *>(s.SignData)},
            {"VerifySignData", reinterpret_cast<void *>(s.VerifySignData)},
            {"Envelope", reinterpret_cast<void *>(s.Envelope)},
            {"DownLoadCertificate", reinterpret_cast<void *>(s.DownLoadCertificate)},
            {"UpTransCertificate", reinterpret_cast<void *>(s.UpTransCertificate)}};
  }

  static void ExpectNoPluginActive() {
    EXPECT_EQ(Suppliers().activeSupplierId(), -1);
    for (const auto &[name, slot] : Slots()) EXPECT_EQ(slot, nullptr) << name;
  }

  // Every slot holds the entry point of that name in module, which must be loaded.
  static void ExpectSlotsInto(platform::ModuleHandle module) {
    ASSERT_NE(module, nullptr);
    for (const auto &[name, slot] : Slots()) {
      EXPECT_NE(slot, nullptr) << name;
      EXPECT_EQ(slot, platform::FindEntryPoint(module, name)) << name;
    }
  }
};

}  // namespace nvx::test

#endif  // NVX_TESTS_PLUGIN_FIXTURE_H
