// Supplier plug-in activation and release: loading the plug-in double from the supplier's folder,
// binding its entry points, opening its session, switching suppliers, and every failure message.
#include <cstring>
#include <string>
#include <vector>

#include "field_record.h"
#include "plugin_fixture.h"
#include "transport_double.h"

namespace nvx::test {
namespace {

// Exercises the supplier manager directly and through the exported login, password-change and exit
// calls, using a plug-in double that records when it is loaded, called and unloaded. A test writes
// a configuration, installs builds of the double into supplier folders and initializes the engine;
// activation then leaves a trace that is compared with the expected sequence, the bound slots and
// the message. At most one supplier is active at a time: opening runs load, GetSupplierInfo,
// InitializeSession, and releasing runs ClearSession, then unload. Failures are judged by how far
// that sequence got and by whether anything stays loaded.
#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "plugin.texts_gbk.inc"
#undef NVX_TEXT

// Also the size the plug-in is expected to be handed, since the manager passes on the caller's
// size.
constexpr int kMessageSize = 512;

class PluginActivationTest : public PluginFixture {
 protected:
  // Bypasses the exports and asks the manager itself. The message is cleared first so that text
  // from an earlier activation cannot satisfy a later check.
  bool Activate(int policy, const char *password = "secret") {
    std::memset(message, 0, sizeof message);
    return Suppliers().ActivateSupplier(policy, password, message, kMessageSize);
  }

  // A certificate login through the export; response holds what the engine reported.
  int Login(int policy, const char *loginCode) {
    std::memset(response, 0, sizeof response);
    // The login code is what reaches the plug-in as the session password; the "pw" in field 7 of
    // the request is a different value, so mixing up the two would be noticed.
    return NVX_Login(7, 1, 2, 3, 4, "0|1|2|3|4|5|6|pw", loginCode, policy, response, sizeof response, 5, 6);
  }

  char message[kMessageSize] = {};
  char response[1024] = {};
};

TEST_F(PluginActivationTest, LoadsBindsAndOpensTheSession) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kAlphaCert, "secret"));

  EXPECT_EQ(Suppliers().activeSupplierId(), 1);
  // The order is part of the contract: the supplier record is read before a session is opened, so
  // an unsuitable plug-in can be turned away without ever seeing the password.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"alpha:loaded", "alpha:GetSupplierInfo", "alpha:InitializeSession"}));
  ExpectSlotsInto(Suppliers().FindModule(1));

  const PluginCall *info = LastCall(kPluginGetSupplierInfo);
  // Pins the record size passed to the plug-in and that the record was zeroed before the call.
  EXPECT_EQ(info->size, 244);
  EXPECT_EQ(info->outCleared, 1);
  const PluginCall *init = LastCall(kPluginInitializeSession);
  // InitializeSession gets the plug-in's own folder as its first text and the password as its
  // second.
  EXPECT_EQ(std::string(init->text), FolderOf("alpha"));
  EXPECT_EQ(std::string(init->text2), "secret");
  EXPECT_EQ(init->messageSize, kMessageSize);
  EXPECT_EQ(init->messageCleared, 1);
  EXPECT_EQ(Suppliers().FindModule(2), nullptr);
}

TEST_F(PluginActivationTest, SecondActivationOfTheSameSupplierKeepsTheSession) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kAlphaCert, "first"));
  const platform::ModuleHandle module = Suppliers().FindModule(1);
  // Loading and unloading count as calls too, so an unchanged count rules out a silent reload as
  // well as a new session.
  const int callsBefore = PluginDouble_CallCount();

  // Another policy of the same supplier; the password is not even looked at.
  ASSERT_TRUE(Activate(kAlphaCertAgain, nullptr));

  EXPECT_EQ(PluginDouble_CallCount(), callsBefore);
  EXPECT_EQ(Suppliers().FindModule(1), module);
  EXPECT_EQ(PluginDouble_LoadedCount("alpha"), 1);
}

TEST_F(PluginActivationTest, TwoCertificateLoginsWithOneSupplierOpenOneSession) {
  InitWithPlugins();
  // The results of these logins are ignored: no transport answer is queued, and only what reached
  // the plug-in matters here.
  Login(kAlphaCert, "first");
  Login(kAlphaCertAgain, "second");

  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginLoaded), 1);
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginGetSupplierInfo), 1);
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginInitializeSession), 1);
  // The password of the second login never reaches the plug-in, because the session opened with
  // "first" is still in use.
  EXPECT_EQ(std::string(LastCall(kPluginInitializeSession)->text2), "first");
  EXPECT_EQ(Suppliers().activeSupplierId(), 1);
}

TEST_F(PluginActivationTest, SwitchingSupplierReleasesTheFirstBeforeLoadingTheSecond) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kAlphaCert));
  // Remembers where the record stands, so that Calls(from) lists just what the switch causes.
  const int from = PluginDouble_CallCount();

  ASSERT_TRUE(Activate(kBetaCert, "beta-secret"));

  // The old session is closed and its module unloaded before the new module is loaded, so two
  // suppliers' plug-ins are never in the process together during a switch.
  EXPECT_EQ(Calls(from), (std::vector<std::string>{"alpha:ClearSession", "alpha:unloaded", "beta:loaded",
                                                   "beta:GetSupplierInfo", "beta:InitializeSession"}));
  EXPECT_EQ(Suppliers().activeSupplierId(), 2);
  EXPECT_EQ(Suppliers().FindModule(1), nullptr);
  EXPECT_EQ(PluginDouble_LoadedCount("alpha"), 0);
  ExpectSlotsInto(Suppliers().FindModule(2));
  EXPECT_EQ(std::string(LastCall(kPluginInitializeSession)->text), FolderOf("beta"));
}

// The same switch through the export, started by the policy of the second login alone; the host
// does not release the first supplier itself.
TEST_F(PluginActivationTest, CertificateLoginForAnotherSupplierSwitchesPlugins) {
  InitWithPlugins();
  Login(kAlphaCert, "first");
  Login(kBetaCert, "second");

  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginClearSession), 1);
  EXPECT_EQ(PluginDouble_LoadedCount("alpha"), 0);
  EXPECT_EQ(PluginDouble_LoadedCount("beta"), 1);
  EXPECT_EQ(Suppliers().activeSupplierId(), 2);
  EXPECT_EQ(std::string(LastCall(kPluginInitializeSession)->text2), "second");
}

struct NoSupplierCase {
  const char *name;
  int policy;
};

class PluginNoSupplierTest : public PluginActivationTest, public ::testing::WithParamInterface<NoSupplierCase> {};

// A call count of 0 also proves that no module was loaded, as the double records its own loading.
TEST_P(PluginNoSupplierTest, SaysSoAndLoadsNothing) {
  InitWithPlugins();
  EXPECT_FALSE(Activate(GetParam().policy));
  EXPECT_STREQ(message, kNoSupplierId);
  EXPECT_EQ(PluginDouble_CallCount(), 0);
  ExpectNoPluginActive();
}

// The supplier id is checked before anything is released. A policy without a usable id therefore
// costs nothing, unlike an id that has no configured row, which releases the active plug-in first.
TEST_P(PluginNoSupplierTest, LeavesAnActivePluginAsItWas) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kAlphaCert));
  const int from = PluginDouble_CallCount();
  EXPECT_FALSE(Activate(GetParam().policy));
  EXPECT_STREQ(message, kNoSupplierId);
  EXPECT_EQ(PluginDouble_CallCount(), from);
  EXPECT_EQ(Suppliers().activeSupplierId(), 1);
  ExpectSlotsInto(Suppliers().FindModule(1));
}

INSTANTIATE_TEST_SUITE_P(Ids, PluginNoSupplierTest,
                         ::testing::Values(NoSupplierCase{"zero", kSupplierZero},
                                           NoSupplierCase{"negative", kSupplierNegative},
                                           NoSupplierCase{"unknownPolicy", kUnknownPolicy}),
                         [](const auto &info) { return std::string(info.param.name); });

// Here the id itself is valid, so the switch begins and alpha is released; only then does the
// lookup of the appId fail. The caller ends up with no plug-in at all, not with the earlier one.
TEST_F(PluginActivationTest, SupplierWithoutRowHasNoAppIdAndTheActivePluginIsReleased) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kAlphaCert));
  const int from = PluginDouble_CallCount();

  EXPECT_FALSE(Activate(kSupplierAbsent));

  EXPECT_STREQ(message, kNoAppId);
  EXPECT_EQ(Calls(from), (std::vector<std::string>{"alpha:ClearSession", "alpha:unloaded"}));
  ExpectNoPluginActive();
  EXPECT_EQ(Suppliers().FindModule(1), nullptr);
}

TEST_F(PluginActivationTest, MissingPluginFileNamesItsFullPath) {
  InitWithPlugins();
  EXPECT_FALSE(Activate(kGammaCert));
  // The path stands in brackets in front of the text, so the message tells where the file was
  // expected.
  EXPECT_EQ(std::string(message), "[" + FileOf("gamma") + "]" + kModuleMissing);
  EXPECT_EQ(PluginDouble_CallCount(), 0);
  ExpectNoPluginActive();
}

// What the login reports when activation fails: the supplier's name, a colon, the activation's message.
TEST_F(PluginActivationTest, LoginReportsActivationFailuresWithTheSupplierName) {
  InitWithPlugins();
  // Puts a build without Envelope in alpha's folder. This can be done after initialization because
  // the module is loaded only on activation.
  Install("alpha", "without_Envelope");
  // The first two cases have no supplier name to show, so their reports begin with the bare colon.
  struct Case {
    int policy;
    std::string response;
  } cases[] = {
      {kSupplierZero, std::string(":") + kNoSupplierId},
      {kSupplierAbsent, std::string(":") + kNoAppId},
      {kGammaCert, "Gamma:[" + FileOf("gamma") + "]" + kModuleMissing},
      {kAlphaCert, std::string("Alpha:") + kMissingEnvelope},
  };
  // The cases can share one engine instance because each activation fails and leaves nothing
  // active for the next.
  for (const Case &c : cases) {
    EXPECT_EQ(Login(c.policy, "pw"), NVX_RESULT_FAILED) << c.policy;
    EXPECT_EQ(std::string(response), c.response) << c.policy;
  }
  ExpectNoPluginActive();
}

struct MissingEntryCase {
  // Names the build of the double to install and serves as the test name too, so it must keep to
  // letters, digits and underscores.
  const char *variant;
  const char *message;
  int supplierInfoCalls;  // GetSupplierInfo is looked up and called before the other nine
};

class PluginMissingEntryTest : public PluginActivationTest,
                               public ::testing::WithParamInterface<MissingEntryCase> {};

// A single missing entry point fails the whole activation. The module has been loaded by then and
// must be unloaded again, or it would stay in the process with no owner.
TEST_P(PluginMissingEntryTest, FailsTheLoadUnloadsAndLeavesEverySlotEmpty) {
  WriteIni(PluginIni());
  Install("alpha", GetParam().variant);
  Init();

  EXPECT_FALSE(Activate(kAlphaCert));

  EXPECT_STREQ(message, GetParam().message);
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginGetSupplierInfo), GetParam().supplierInfoCalls);
  // All required entry points are looked up before the session is opened. As no session exists at
  // the point of failure, ClearSession must not be called either, even where the build exports it.
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginInitializeSession), 0);
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginClearSession), 0);
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginLoaded), 1);
  EXPECT_EQ(PluginDouble_LoadedCount("alpha"), 0) << "the module stayed loaded";
  ExpectNoPluginActive();
  EXPECT_EQ(Suppliers().FindModule(1), nullptr);
}

// Only the build without GetSupplierInfo expects 0 calls to it; in the other nine it is found and
// called before the missing entry is noticed. Each case has its own message, so the text names the
// entry point.
INSTANTIATE_TEST_SUITE_P(
    EntryPoints, PluginMissingEntryTest,
    ::testing::Values(MissingEntryCase{"without_GetSupplierInfo", kMissingGetSupplierInfo, 0},
                      MissingEntryCase{"without_GetcustCertDetail", kMissingGetcustCertDetail, 1},
                      MissingEntryCase{"without_CheckServiceCertValid", kMissingCheckServiceCertValid, 1},
                      MissingEntryCase{"without_InitializeSession", kMissingInitializeSession, 1},
                      MissingEntryCase{"without_ClearSession", kMissingClearSession, 1},
                      MissingEntryCase{"without_SignData", kMissingSignData, 1},
                      MissingEntryCase{"without_VerifySignData", kMissingVerifySignData, 1},
                      MissingEntryCase{"without_Envelope", kMissingEnvelope, 1},
                      MissingEntryCase{"without_DownLoadCertificate", kMissingDownLoadCertificate, 1},
                      MissingEntryCase{"without_UpTransCertificate", kMissingUpTransCertificate, 1}),
    [](const auto &info) { return std::string(info.param.variant); });

// ChangePassword is not among the ten entry points that activation requires, so a plug-in without
// it can still serve logins.
TEST_F(PluginActivationTest, ActivationDoesNotNeedChangePassword) {
  WriteIni(PluginIni());
  Install("alpha", "without_ChangePassword");
  Init();
  EXPECT_TRUE(Activate(kAlphaCert));
  ExpectSlotsInto(Suppliers().FindModule(1));
}

struct SessionCase {
  const char *name;
  int result;
  bool opened;  // a plug-in's yes is a non-zero low byte
};

class PluginSessionTest : public PluginActivationTest, public ::testing::WithParamInterface<SessionCase> {};

// Looks at the low byte and ignores the rest of the int: 0x100 ends in 00 and is a refusal
// although it is not zero, 0x101 ends in 01 and is a yes, and -1 ends in FF and is a yes. Testing
// the whole int against zero would accept 0x100.
TEST_P(PluginSessionTest, InitializeSessionDecidesByItsLowByte) {
  InitWithPlugins();
  PluginDouble_SetAnswer("alpha", kPluginInitializeSession, 0, GetParam().result, nullptr, kWrongPassword);

  EXPECT_EQ(Activate(kAlphaCert), GetParam().opened);

  if (GetParam().opened) {
    EXPECT_EQ(Suppliers().activeSupplierId(), 1);
    ExpectSlotsInto(Suppliers().FindModule(1));
    return;
  }
  // Refused: closed, unloaded, no plug-in active, and the plug-in's own text in the message.
  EXPECT_STREQ(message, kWrongPassword);
  // ClearSession is called even though the plug-in refused to open the session, and it comes
  // before the unload while the module's code is still there.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"alpha:loaded", "alpha:GetSupplierInfo", "alpha:InitializeSession",
                                              "alpha:ClearSession", "alpha:unloaded"}));
  ExpectNoPluginActive();
  EXPECT_EQ(Suppliers().FindModule(1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Results, PluginSessionTest,
                         ::testing::Values(SessionCase{"zero", 0, false}, SessionCase{"x100", 0x100, false},
                                           SessionCase{"xFFFFFF00", static_cast<int>(0xFFFFFF00u), false},
                                           SessionCase{"one", 1, true}, SessionCase{"x101", 0x101, true},
                                           SessionCase{"minusOne", -1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PluginActivationTest, RefusedSessionThroughLoginReportsThePluginsText) {
  InitWithPlugins();
  PluginDouble_SetAnswer("alpha", kPluginInitializeSession, 0, 0, nullptr, kWrongPassword);
  EXPECT_EQ(Login(kAlphaCert, "bad"), NVX_RESULT_FAILED);
  // The plug-in's own text is passed through behind the supplier's name and colon, with nothing
  // from the engine added.
  EXPECT_EQ(std::string(response), std::string("Alpha:") + kWrongPassword);
  EXPECT_EQ(std::string(LastCall(kPluginInitializeSession)->text2), "bad");
  ExpectNoPluginActive();
}

TEST_F(PluginActivationTest, RefusedSessionAfterASwitchLeavesNoPluginActive) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kAlphaCert));
  PluginDouble_SetAnswer("beta", kPluginInitializeSession, 0, 0, nullptr, kWrongPassword);
  // Alpha was already released before beta was tried, and it is not brought back when beta
  // refuses.
  EXPECT_FALSE(Activate(kBetaCert));
  ExpectNoPluginActive();
  EXPECT_EQ(PluginDouble_LoadedCount(nullptr), 0);
}

// The supplier's appBitmap against the reportedBitmap of GetSupplierInfo's record. The configuration
// leaves appBitmap 0, so here the row is set directly.
struct BitmapCase {
  const char *name;
  int appBitmap;
  int reportedBitmap;
  const char *message;  // null: accepted
};

class PluginBitmapTest : public PluginActivationTest, public ::testing::WithParamInterface<BitmapCase> {};

// The plug-in must report every bit that is configured and may report more: 2 against 7 passes,
// because 2 is contained in 7, while 3 against 1 fails, because bit 2 is missing. An equality test
// would wrongly refuse the first, a test for any common bit would wrongly accept the second.
TEST_P(PluginBitmapTest, EveryConfiguredMethodMustBeReported) {
  InitWithPlugins();
  // The reference leads to the manager's own row, not to a copy, so the change is what the
  // activation below reads.
  auto &rows = const_cast<std::vector<SafeSupplierEntry> &>(Suppliers().safeSuppliers());
  // Makes sure that row 0 really is alpha's before it is altered.
  ASSERT_EQ(rows[0].id, 1);
  rows[0].appBitmap = GetParam().appBitmap;
  PluginDouble_SetAnswer("alpha", kPluginGetSupplierInfo, 0, GetParam().reportedBitmap, nullptr, nullptr);

  const bool accepted = Activate(kAlphaCert);

  if (GetParam().message == nullptr) {
    EXPECT_TRUE(accepted);
    ExpectSlotsInto(Suppliers().FindModule(1));
    return;
  }
  EXPECT_FALSE(accepted);
  EXPECT_STREQ(message, GetParam().message);
  // The bitmap is judged before a session is opened, so the refused plug-in is unloaded without
  // InitializeSession or ClearSession.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"alpha:loaded", "alpha:GetSupplierInfo", "alpha:unloaded"}));
  ExpectNoPluginActive();
}

// The double fills every byte of the record but offset 4 with 0xFF, so reading another offset would
// accept the refused rows.
INSTANTIATE_TEST_SUITE_P(
    Bitmaps, PluginBitmapTest,
    ::testing::Values(BitmapCase{"configuredNone", 0, 0, nullptr}, BitmapCase{"same", 2, 2, nullptr},
                      BitmapCase{"reportedMore", 2, 7, nullptr},
                      BitmapCase{"oneMissing", 3, 1, kMethodNotSupported},
                      BitmapCase{"disjoint", 4, 3, kMethodNotSupported},
                      BitmapCase{"highBit", static_cast<int>(0x80000000u), 0x7FFFFFFF, kMethodNotSupported},
                      // -1 is also FindAppBitmap's "no row" answer.
                      BitmapCase{"unreadable", -1, -1, kNoAppBitmap}),
    [](const auto &info) { return std::string(info.param.name); });

// An appId that would put the plug-in outside its supplier's folder under the base folder is treated
// as no appId: nothing is loaded, though a library waits where the path would lead.
struct UnsafeAppIdCase {
  const char *name;
  const char *appId;
  bool planted;  // a library is put where the path would lead (a ':' cannot stand in a Windows path)
};

class PluginUnsafeAppIdTest : public PluginActivationTest,
                              public ::testing::WithParamInterface<UnsafeAppIdCase> {
 protected:
  void SetUp() override {
    // Must come first, since the steps below use the base folder to write the configuration and
    // place the library.
    PluginActivationTest::SetUp();
    const std::string appId = GetParam().appId;
    // Adds supplier 4 with the appId under test and two policies for it: 9 with method 2, the
    // certificate login, and 10 with method 1, the code login.
    WriteIni(PluginIni("4=Mallory," + appId + ",1\n", "9=4,2\n10=4,1\n"));
    if (GetParam().planted) {
      // With a complete plug-in waiting at that path, a check that let the appId through would
      // load it and show up in the call count.
      ASSERT_TRUE(plugin_double::CopyBuild("full", std::filesystem::path(FileOf(appId))));
    }
    Init();
  }
};

TEST_P(PluginUnsafeAppIdTest, ActivationFindsNoAppId) {
  EXPECT_FALSE(Activate(9));
  EXPECT_STREQ(message, kNoAppId);
  EXPECT_EQ(PluginDouble_CallCount(), 0);
  ExpectNoPluginActive();
}

// The password change reaches the plug-in by its own route from the policy, so the refusal has to
// hold there as well; it answers 0 with the same message.
TEST_P(PluginUnsafeAppIdTest, PasswordChangeFindsNoAppId) {
  std::memset(message, 0, sizeof message);
  EXPECT_EQ(NVX_ChangeSEpassword(9, "old", "new", message, kMessageSize), 0);
  EXPECT_STREQ(message, kNoAppId);
  EXPECT_EQ(PluginDouble_CallCount(), 0);
}

// The restriction concerns the path alone. A code login under policy 10 needs no plug-in and sends
// the appId in field 21 exactly as configured.
TEST_P(PluginUnsafeAppIdTest, RequestStillCarriesTheConfiguredAppId) {
  TransportDouble_Push(0, "0|1|2|Y|");
  NVX_Login(7, 1, 2, 3, 4, "0|1|2|3|4|5|6|pw", "1234", 10, response, sizeof response, 5, 6);
  // An ASSERT, because the request of call 0 is read just below.
  ASSERT_GE(TransportDouble_CallCount(), 1);
  char field21[64] = {};
  GetField(TransportDouble_Call(0)->request, 21, field21, sizeof field21, '|');
  EXPECT_STREQ(field21, GetParam().appId);
}

// In "\x95\x5C\\x" the bytes 95 5C form one character and the 5C after them is a real backslash,
// so the name is refused. In the last case the real backslash comes first and the two-byte
// character behind it.
INSTANTIATE_TEST_SUITE_P(AppIds, PluginUnsafeAppIdTest,
                         ::testing::Values(UnsafeAppIdCase{"dotDot", "..", true}, UnsafeAppIdCase{"dot", ".", true},
                                           UnsafeAppIdCase{"slash", "x/y", true},
                                           UnsafeAppIdCase{"backslash", "x\\y", true},
                                           UnsafeAppIdCase{"parentBehind", "x/..", true},
                                           UnsafeAppIdCase{"colon", "C:x", false},
                                           // Read as GBK: a character ending in 0x5C hides no '\\'
                                           // beside it.
                                           UnsafeAppIdCase{"backslashAfterGbk", "\x95\x5C\\x", false},
                                           UnsafeAppIdCase{"backslashFirst", "\\\x95\x5C", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// An appId read as GBK: a character whose trail byte is 0x5C holds no backslash, on every platform.
struct GbkAppIdCase {
  const char *name;
  const char *appId;  // GBK, as the configuration holds it
  const char *utf8;   // the same name in UTF-8
};

class PluginGbkAppIdTest : public PluginActivationTest, public ::testing::WithParamInterface<GbkAppIdCase> {
 protected:
  // Installs a complete build under a folder and file name that both contain the appId, so each of
  // them goes through the GBK handling.
  void SetUp() override {
    PluginActivationTest::SetUp();
    WriteIni(PluginIni(std::string("4=Gbk,") + GetParam().appId + ",1\n", "9=4,2\n"));
    // The file the engine loads by its GBK path: on Windows that path names, through the ANSI code page
    // 936, the file of the UTF-8 name; elsewhere the file name is the GBK bytes themselves.
    const bool windowsNames = platform::kPathSeparator == '\\';
    const std::string appId = GetParam().appId;
    const std::filesystem::path name =
        windowsNames ? std::filesystem::u8path(GetParam().utf8) : std::filesystem::path(appId);
    const std::filesystem::path file =
        windowsNames ? std::filesystem::u8path(std::string("NVX_") + GetParam().utf8 + platform::kModuleSuffix)
                     : std::filesystem::path("NVX_" + appId + platform::kModuleSuffix);
    ASSERT_TRUE(plugin_double::CopyBuild("full", base / name / file));
    Init();
  }
};

// A check that searched the bytes for 0x5C without pairing lead and trail bytes would take these
// names for paths and refuse them.
TEST_P(PluginGbkAppIdTest, ActivatesThePluginInItsFolder) {
  EXPECT_TRUE(Activate(9)) << message;
  ExpectSlotsInto(Suppliers().FindModule(4));
  const PluginCall *init = LastCall(kPluginInitializeSession);
  ASSERT_NE(init, nullptr);
  // The plug-in gets its folder in the configured GBK bytes, not converted to another encoding.
  EXPECT_EQ(std::string(init->text), FolderOf(GetParam().appId));
  EXPECT_EQ(std::string(init->appId), GetParam().appId) << "the copy installed under that name";
}

TEST_P(PluginGbkAppIdTest, ChangesThePassword) {
  std::memset(message, 0, sizeof message);
  // Opens no session beforehand: the call has to find the plug-in from the policy by itself,
  // through the same kind of path.
  EXPECT_EQ(NVX_ChangeSEpassword(9, "old", "new", message, kMessageSize), 1) << message;
  EXPECT_EQ(PluginDouble_CountOf(GetParam().appId, kPluginChangePassword), 1);
}

// Take care when adding names: a hex escape runs on for as long as hex digits follow. In "\x5Cx"
// it ends before the x, but a letter from a to f in that place would be swallowed into the byte.
INSTANTIATE_TEST_SUITE_P(Names, PluginGbkAppIdTest,
                         ::testing::Values(GbkAppIdCase{"U661E", "\x95\x5C", "\u661E"},  // 昞
                                           GbkAppIdCase{"U4E57", "\x81\x5C", "\u4E57"},  // 乗
                                           GbkAppIdCase{"U8AA0", "\xD5\x5C", "\u8AA0"},  // 誠
                                           GbkAppIdCase{"Mixed", "ca\x95\x5C\xD5\x5Cx", "ca\u661E\u8AA0x"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Names that only look like the refused ones stay usable.
TEST_F(PluginActivationTest, AppIdWithDotsInsideIsUsable) {
  // The name contains ".." and begins with dots, yet it is a single folder name. A check that
  // searched for ".." anywhere would refuse it.
  WriteIni(PluginIni("4=Dotted,...a.b,1\n", "9=4,2\n"));
  Install("...a.b");
  Init();
  EXPECT_TRUE(Activate(9));
  EXPECT_EQ(std::string(LastCall(kPluginInitializeSession)->text), FolderOf("...a.b"));
}

// Activation searches the plug-in's own folder first for the libraries the plug-in needs (on Linux
// through the plug-in's RUNPATH $ORIGIN, which the double carries as a plug-in must).
TEST_F(PluginActivationTest, FindsThePluginsOwnDependencyInItsFolder) {
  WriteIni(PluginIni());
  Install("alpha", "with_dependency");
  Install("beta", "with_dependency");
  // Only alpha gets the library beside its plug-in; beta is left without it for the second half of
  // the test.
  ASSERT_TRUE(plugin_double::InstallDependency(base, "alpha"));
  // Copies in the folders above the plug-in's: none of them may serve.
  ASSERT_TRUE(plugin_double::CopyDependency(base));
  // Together with the copy in the base folder this would let beta load if the search went on to
  // the folders above.
  ASSERT_TRUE(plugin_double::CopyDependency(folder));
  Init();

  EXPECT_TRUE(Activate(kAlphaCert)) << message;
  ExpectSlotsInto(Suppliers().FindModule(1));

  // Without the library beside it, the plug-in does not load: the library is found nowhere else.
  EXPECT_FALSE(Activate(kBetaCert));
  // The message is the one for a missing file and names the plug-in, although the plug-in is there
  // and it is the library it needs that was not found.
  EXPECT_EQ(std::string(message), "[" + FileOf("beta") + "]" + kModuleMissing);
  ExpectNoPluginActive();
}

TEST_F(PluginActivationTest, ReleaseClosesUnloadsAndEmptiesEverySlot) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kAlphaCert));
  const int from = PluginDouble_CallCount();

  Suppliers().ReleaseSupplier();

  EXPECT_EQ(Calls(from), (std::vector<std::string>{"alpha:ClearSession", "alpha:unloaded"}));
  EXPECT_EQ(PluginDouble_LoadedCount("alpha"), 0);
  ExpectNoPluginActive();
  EXPECT_EQ(Suppliers().FindModule(1), nullptr);

  Suppliers().ReleaseSupplier();  // nothing left to release
  // The 2 are the ClearSession and the unload of the first release; the second release adds
  // nothing, so releasing twice is harmless.
  EXPECT_EQ(PluginDouble_CallCount(), from + 2);
}

TEST_F(PluginActivationTest, ExitInstanceReleasesTheActivePluginThenLogs) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kAlphaCert));
  const int from = PluginDouble_CallCount();
  // Drops the lines written during initialization and activation, so that the comparison below
  // sees just those of the exit.
  CapturedLog().clear();

  EXPECT_EQ(NVX_ExitInstance(), 0);

  EXPECT_EQ(Calls(from), (std::vector<std::string>{"alpha:ClearSession", "alpha:unloaded"}));
  ExpectNoPluginActive();
  EXPECT_EQ(CapturedLog(), (std::vector<std::string>{kExitInstance}));

  // A later activation loads the plug-in again and opens a new session.
  ASSERT_TRUE(Activate(kAlphaCert, "again"));
  // Two loads and two sessions over the whole test, one before the exit and one after it: the exit
  // left no state that would make the engine believe alpha is still open.
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginLoaded), 2);
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginInitializeSession), 2);
}

TEST_F(PluginActivationTest, ExitInstanceWithoutAPluginCallsNothing) {
  InitWithPlugins();
  CapturedLog().clear();
  EXPECT_EQ(NVX_ExitInstance(), 0);
  EXPECT_EQ(PluginDouble_CallCount(), 0);
  // The exit line is logged whether or not there was a plug-in to release.
  EXPECT_EQ(CapturedLog(), (std::vector<std::string>{kExitInstance}));
}

// Destroying the manager (the library's unload) neither closes nor unloads an active plug-in.
TEST_F(PluginActivationTest, DestructionLeavesTheActivePluginAlone) {
  WriteIni(PluginIni());
  Install("alpha");
  platform::ModuleHandle module = nullptr;
  {
    // A manager of its own rather than the shared one, because its destructor has to run at the
    // end of this block, inside the test.
    SupplierManager manager;
    manager.LoadConfiguration(base.string().c_str());
    ASSERT_TRUE(manager.ActivateSupplier(kAlphaCert, "secret", message, kMessageSize));
    // Kept outside the block because the manager can no longer be asked for the handle once it is
    // gone.
    module = manager.FindModule(1);
  }
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginClearSession), 0);
  EXPECT_EQ(PluginDouble_LoadedCount("alpha"), 1);
  // The test unloads the module itself, since nobody else holds the handle now; otherwise alpha
  // would still be loaded when the next test counts modules.
  platform::UnloadModule(module);
  EXPECT_EQ(PluginDouble_LoadedCount("alpha"), 0);
}

// The message buffer: at most size - 1 bytes and a NUL, nothing after it.
TEST_F(PluginActivationTest, MessagesStayWithinTheGivenSize) {
  InitWithPlugins();
  const std::string path = "[" + FileOf("gamma") + "]" + kModuleMissing;
  const int n = static_cast<int>(path.size());
  // With a text of n bytes, size n + 1 holds it whole with its NUL, size n loses the last byte,
  // size 2 leaves just "[" and size 1 leaves room for the NUL alone. The cut is counted in bytes,
  // not characters.
  struct Case {
    int size;
    std::string expected;
  } cases[] = {{n + 1, path}, {n, path.substr(0, n - 1)}, {2, path.substr(0, 1)}, {1, ""}};
  for (const Case &c : cases) {
    // Longer than any size passed in: even the largest, n + 1, leaves 7 bytes of x behind it that
    // must survive.
    std::vector<char> buffer(static_cast<size_t>(n) + 8, 'x');
    EXPECT_FALSE(Suppliers().ActivateSupplier(kGammaCert, "pw", buffer.data(), c.size));
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.size;
    for (size_t i = static_cast<size_t>(c.size); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'x') << c.size;
  }
  std::vector<char> untouched(8, 'x');
  // Size 0 leaves no room even for the NUL, so not a single byte may change.
  EXPECT_FALSE(Suppliers().ActivateSupplier(kSupplierZero, "pw", untouched.data(), 0));
  EXPECT_EQ(std::string(untouched.begin(), untouched.end()), "xxxxxxxx");
}

TEST_F(PluginActivationTest, PluginIsHandedTheCallersMessageSize) {
  InitWithPlugins();
  PluginDouble_SetAnswer("alpha", kPluginInitializeSession, 0, 0, nullptr, kWrongPassword);
  // The size passed is the length of the text without room for its NUL, so exactly one byte has to
  // go: n - 1 bytes of text, the NUL at index n - 1, and the x at index n untouched.
  const int n = static_cast<int>(std::strlen(kWrongPassword));
  std::vector<char> buffer(static_cast<size_t>(n) + 8, 'x');
  EXPECT_FALSE(Suppliers().ActivateSupplier(kAlphaCert, "pw", buffer.data(), n));
  EXPECT_EQ(LastCall(kPluginInitializeSession)->messageSize, n);
  EXPECT_EQ(LastCall(kPluginInitializeSession)->messageCleared, 1);
  EXPECT_EQ(std::string(buffer.data()), std::string(kWrongPassword, static_cast<size_t>(n - 1)));
  EXPECT_EQ(buffer[static_cast<size_t>(n)], 'x');
}

}  // namespace
}  // namespace nvx::test
