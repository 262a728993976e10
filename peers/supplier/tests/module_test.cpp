// The built module as the engine loads it: the eleven entry points, and nothing else of its inside.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(Module, ExportsTheElevenEntryPointsOnly) {
  void *module = dlopen(NVX_REFCA_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  for (const char *name : {"GetSupplierInfo", "InitializeSession", "ClearSession", "ChangePassword",
                           "GetcustCertDetail", "CheckServiceCertValid", "SignData", "VerifySignData", "Envelope",
                           "DownLoadCertificate", "UpTransCertificate"}) {
    EXPECT_NE(dlsym(module, name), nullptr) << name;
  }
  for (const char *hidden : {"_ZN3nvx5refca10TheSessionEv", "_ZN3nvx5refca22SetPasswordChangeFaultENS0_10ChangeStepENS0_11ChangeFaultE",
                             "_ZN3nvx3pki8SignTextEP11evp_pkey_stSt17basic_string_viewIcSt11char_traitsIcEEPNSt7__cxx1112basic_stringIcS5_SaIcEEE"}) {
    EXPECT_EQ(dlsym(module, hidden), nullptr) << hidden;
  }
  dlclose(module);
}

}  // namespace
