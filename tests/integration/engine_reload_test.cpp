// The engine unloaded while a supplier plug-in is active (no NVX_ExitInstance first), loaded again,
// initialised and used for a certificate login, ten times in a row. The test host lies in a folder of
// its own with the engine beside it; the doubles stand in for the transport, the crypto library and the
// plug-in (NVXdll/certa/), so that every call can be scripted and counted, and the plug-in double reports
// when its module is mapped into and removed from the process. Runs on Linux and, under Wine, on Win32.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "crypto_double.h"
#include "host_library.h"
#include "plugin_double_script.h"
#include "record_builder.h"
#include "reload_library.h"
#include "tools/nvx/host_platform.h"
#include "transport_double.h"

namespace {

using nvx::test::Join;
using nvx::test::Numbered;
using nvx::test::With;

constexpr int kCycles = 10;
constexpr int kPolicy = 1;  // supplier CertA, appId "certa", method 2
constexpr char kAppId[] = "certa";
constexpr intptr_t kCid = 77;

std::vector<std::string> lines;
int NVX_CALL CollectingSink(const char *line) {
  lines.push_back(line);
  return 0;
}

// The exports a cycle uses, resolved from one load of the engine.
struct Exports {
  decltype(&NVX_InitInstance) InitInstance = nullptr;
  decltype(&NVX_ExitInstance) ExitInstance = nullptr;
  decltype(&NVX_Login) Login = nullptr;
  decltype(&NVX_GetNVXpolicyList) GetNVXpolicyList = nullptr;
};

bool Resolve(void *engine, Exports *e) {
  e->InitInstance = reinterpret_cast<decltype(e->InitInstance)>(host::FindSymbol(engine, "NVX_InitInstance"));
  e->ExitInstance = reinterpret_cast<decltype(e->ExitInstance)>(host::FindSymbol(engine, "NVX_ExitInstance"));
  e->Login = reinterpret_cast<decltype(e->Login)>(host::FindSymbol(engine, "NVX_Login"));
  e->GetNVXpolicyList =
      reinterpret_cast<decltype(e->GetNVXpolicyList)>(host::FindSymbol(engine, "NVX_GetNVXpolicyList"));
  return e->InitInstance != nullptr && e->ExitInstance != nullptr && e->Login != nullptr &&
         e->GetNVXpolicyList != nullptr;
}

std::string LoginAnswer() { return Join(With(Numbered(41), {{3, "Y"}, {39, "TOK39"}})); }

// Scripts the doubles for a certificate login without the code mode in which the server proves itself by
// its answer to the challenge (the crypto double deciphers by identity, so the right answer is the
// challenge's own printable form).
void ScriptCertificateLogin() {
  TransportDouble_Reset();
  CryptoDouble_Reset();
  PluginDouble_Reset();
  const unsigned char challenge[8] = {'C', 'H', 'A', 'L', 'L', 'N', 'G', 'E'};
  CryptoDouble_SetRandomBytes(challenge);
  PluginDouble_SetAnswer(kAppId, kPluginGetcustCertDetail, 1, 1, "DETAIL", nullptr);
  PluginDouble_SetAnswer(kAppId, kPluginGetcustCertDetail, 2, 1, "KEY2", nullptr);
  PluginDouble_SetAnswer(kAppId, kPluginSignData, 0, 1, "SIG", nullptr);
  const std::string prepare = Join(With(Numbered(41), {{3, "Y"},
                                                       {31, "4348414C4C4E4745"},
                                                       {32, "12"},
                                                       {33, "SIGNME"},
                                                       {34, "-1000"},
                                                       {35, "735"},
                                                       {39, "C1#77"},
                                                       {40, "1"}}));
  TransportDouble_Push(0, prepare.c_str());
  TransportDouble_Push(0, LoginAnswer().c_str());
}

class EngineReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = host::ExecutableFolder();
    enginePath = folder + host::kSeparator + host::kEngineFile;
    const std::string base = folder + host::kSeparator + "NVXdll";
    std::ofstream ini(base + host::kSeparator + "Norvessa.ini", std::ios::binary);
    ini << "[SafePolicy]\r\n2=Certificate\r\n[SafeSupplier]\r\n1=CertA,certa,1\r\n[SupplierPolicy]\r\n1=1,2\r\n";
    ASSERT_TRUE(ini.good()) << "cannot write the configuration in " << base;
  }

  // Loads the engine, checks that it starts as a fresh object, initialises it and logs in with the
  // certificate policy. Returns the library (null on failure, with the test failed).
  void *LoadAndLogIn(Exports *e) {
    std::string error;
    void *engine = host::OpenLibrary(enginePath, &error);
    EXPECT_NE(engine, nullptr) << error;
    EXPECT_TRUE(reload::IsLibraryLoaded(enginePath)) << "the look-up does not see the engine it loaded";
    if (engine == nullptr || !Resolve(engine, e)) {
      ADD_FAILURE() << "the engine's exports are missing";
      return engine;
    }
    // A fresh engine object: no policy list before the first initialisation.
    std::vector<unsigned char> list(NVX_POLICY_LIST_SIZE, 0xAB);
    e->GetNVXpolicyList(list.data());
    EXPECT_EQ(list, std::vector<unsigned char>(NVX_POLICY_LIST_SIZE, 0)) << "the engine kept state across the unload";

    lines.clear();
    EXPECT_EQ(e->InitInstance(CollectingSink), 1);
    ScriptCertificateLogin();
    const std::string request = Join(With(Numbered(25), {{3, "5001"}, {7, "pw7"}}));
    char response[1024] = {};
    EXPECT_EQ(e->Login(kCid, 11, 12, 13, 14, request.c_str(), "certpw", kPolicy, response, sizeof response, 15,
                       16),
              NVX_RESULT_OK)
        << response;
    EXPECT_EQ(std::string(response), LoginAnswer());
    EXPECT_EQ(PluginDouble_CountOf(kAppId, kPluginInitializeSession), 1) << "each engine opens its own session";
    EXPECT_EQ(PluginDouble_LoadedCount(kAppId), 1) << "the plug-in is mapped once";
    return engine;
  }

  std::string folder;
  std::string enginePath;
};

TEST_F(EngineReloadTest, UnloadedWhileAPluginIsActiveTenTimesInARow) {
  ASSERT_FALSE(reload::IsLibraryLoaded(enginePath)) << "the engine is loaded before the test loads it";
  ASSERT_EQ(PluginDouble_LoadedCount(kAppId), 0);

  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    Exports e;
    void *engine = LoadAndLogIn(&e);
    ASSERT_NE(engine, nullptr);
    // Only the first activation maps the module; later ones find it still mapped from the unloaded engine.
    EXPECT_EQ(PluginDouble_CountOf(kAppId, kPluginLoaded), cycle == 1 ? 1 : 0);

    ASSERT_TRUE(reload::UnloadLibrary(engine));
    EXPECT_FALSE(reload::IsLibraryLoaded(enginePath)) << "the engine stayed in the process";
    // Destroying the engine neither closes the plug-in's session nor unloads its module.
    EXPECT_EQ(PluginDouble_CountOf(kAppId, kPluginClearSession), 0);
    EXPECT_EQ(PluginDouble_CountOf(kAppId, kPluginUnloaded), 0);
    EXPECT_EQ(PluginDouble_LoadedCount(kAppId), 1) << "never mapped twice";
  }

  // A host that exits the engine before unloading it releases the plug-in it activated.
  Exports e;
  void *engine = LoadAndLogIn(&e);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(e.ExitInstance(), 0);
  EXPECT_EQ(PluginDouble_CountOf(kAppId, kPluginClearSession), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[NVX]ExitInstance...");
  ASSERT_TRUE(reload::UnloadLibrary(engine));
  EXPECT_FALSE(reload::IsLibraryLoaded(enginePath));
  // The unloaded engines' references to the module are nobody's to drop: it stays mapped, once.
  EXPECT_LE(PluginDouble_LoadedCount(kAppId), 1);
}

}  // namespace
