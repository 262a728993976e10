// The private-key password change (NVX_ChangeSEpassword): an instance of the supplier's plug-in of its
// own, loaded and unloaded within the call, beside whatever plug-in is active.
#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace nvx::test {
namespace {

// Each NVX_TEXT entry of the included file becomes a constant char array in this unnamed
// namespace. The macro must be defined before the include and is dropped right after it, so
// another list can define it differently.
#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "plugin.texts_gbk.inc"
#undef NVX_TEXT

constexpr int kMessageSize = 256;

// Change() goes through the exported NVX_ChangeSEpassword, Activate() straight through the
// supplier manager, so a test can put a plug-in into the slots first and then watch whether the
// password change disturbs it.
class PluginPasswordTest : public PluginFixture {
 protected:
  // The buffer is zeroed before the call, so text found in message afterwards comes from this
  // call. size is handed on unchecked and must not exceed kMessageSize, the real length of
  // message.
  int Change(int policy, const char *current = "old", const char *next = "new", int size = kMessageSize) {
    std::memset(message, 0, sizeof message);
    return NVX_ChangeSEpassword(policy, current, next, message, size);
  }

  // Uses a text buffer of its own, so an activation leaves message alone.
  bool Activate(int policy) {
    char text[512] = {};
    return Suppliers().ActivateSupplier(policy, "secret", text, sizeof text);
  }

  char message[kMessageSize] = {};
};

TEST_F(PluginPasswordTest, OpensChangesAndClosesItsOwnInstance) {
  InitWithPlugins();

  EXPECT_EQ(Change(kAlphaCert, "old", "new"), 1);

  // Comparing the whole log also proves what is absent: no other entry point is called, and the
  // session is cleared before the module goes.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"alpha:loaded", "alpha:InitializeSession", "alpha:ChangePassword",
                                              "alpha:ClearSession", "alpha:unloaded"}));
  const PluginCall *init = LastCall(kPluginInitializeSession);
  // InitializeSession gets the plug-in's folder first and the current password second;
  // ChangePassword gets the current and then the new password.
  EXPECT_EQ(std::string(init->text), FolderOf("alpha"));
  EXPECT_EQ(std::string(init->text2), "old");
  EXPECT_EQ(init->messageSize, kMessageSize);
  EXPECT_EQ(init->messageCleared, 1);
  const PluginCall *change = LastCall(kPluginChangePassword);
  EXPECT_EQ(std::string(change->text), "old");
  EXPECT_EQ(std::string(change->text2), "new");
  EXPECT_EQ(change->messageSize, kMessageSize);
  EXPECT_EQ(change->messageCleared, 1);
  // The instance opened for the change is never entered in the slots or the module table, so
  // supplier 1 looks unloaded afterwards.
  ExpectNoPluginActive();
  EXPECT_EQ(Suppliers().FindModule(1), nullptr);
}

TEST_F(PluginPasswordTest, LeavesAnotherSuppliersActivePluginAlone) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kBetaCert));
  // Keeping the handle lets the checks below tell the same Beta module from one that was unloaded
  // and loaded again.
  const platform::ModuleHandle betaModule = Suppliers().FindModule(2);
  // Skips the entries logged by the activation, so the log from here on belongs to the change.
  const int from = PluginDouble_CallCount();

  EXPECT_EQ(Change(kAlphaCert), 1);

  EXPECT_EQ(Calls(from), (std::vector<std::string>{"alpha:loaded", "alpha:InitializeSession", "alpha:ChangePassword",
                                                   "alpha:ClearSession", "alpha:unloaded"}));
  EXPECT_EQ(Suppliers().activeSupplierId(), 2);
  EXPECT_EQ(Suppliers().FindModule(2), betaModule);
  EXPECT_EQ(Suppliers().FindModule(1), nullptr);
  // Alpha exports the same entry-point names, so this would fail if the change had stored its own
  // pointers in the shared slots.
  ExpectSlotsInto(betaModule);
}

TEST_F(PluginPasswordTest, IsRefusedWhileTheSuppliersPluginIsActive) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kAlphaCert));
  const platform::ModuleHandle module = Suppliers().FindModule(1);
  const int from = PluginDouble_CallCount();

  // Another policy of the same supplier.
  EXPECT_EQ(Change(kAlphaCertAgain), 0);

  // Policies 1 and 2 both map to supplier 1, so the refusal goes by supplier, not by policy
  // number.
  EXPECT_STREQ(message, kCertificateLoaded);
  // Loading is logged too, so an unchanged count means the refusal comes before a second instance
  // is loaded.
  EXPECT_EQ(PluginDouble_CallCount(), from);
  EXPECT_EQ(PluginDouble_LoadedCount("alpha"), 1);
  EXPECT_EQ(Suppliers().activeSupplierId(), 1);
  ExpectSlotsInto(module);
}

TEST_F(PluginPasswordTest, WorksAgainAfterExitInstance) {
  InitWithPlugins();
  ASSERT_TRUE(Activate(kAlphaCert));
  // Without this release the change would be refused, as in the test above.
  NVX_ExitInstance();
  EXPECT_EQ(Change(kAlphaCert), 1);
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginChangePassword), 1);
}

struct SessionCase {
  const char *name;
  // InitializeSession's answer. 0x100 is non-zero but its low byte is 0, so it must count as a
  // refusal just like plain 0.
  int result;
};

class PluginPasswordSessionTest : public PluginPasswordTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(PluginPasswordSessionTest, RefusedSessionChangesNothingAndIsNotClosed) {
  InitWithPlugins();
  PluginDouble_SetAnswer("alpha", kPluginInitializeSession, 0, GetParam().result, nullptr, kWrongPassword);

  EXPECT_EQ(Change(kAlphaCert), 0);

  EXPECT_STREQ(message, kWrongPassword);
  // ClearSession is missing because no session was opened, yet the module is still unloaded.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"alpha:loaded", "alpha:InitializeSession", "alpha:unloaded"}));
}

INSTANTIATE_TEST_SUITE_P(Results, PluginPasswordSessionTest,
                         ::testing::Values(SessionCase{"zero", 0}, SessionCase{"x100", 0x100}),
                         [](const auto &info) { return std::string(info.param.name); });

// The result is the low byte of ChangePassword's answer, whatever else it holds.
struct ChangeCase {
  const char *name;
  // The full int the plug-in answers. The low byte is taken unsigned: 0x1FE gives 0xFE, 254, and
  // -1 gives 0xFF, 255, not -1.
  int answer;
  int result;
};

class PluginPasswordResultTest : public PluginPasswordTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PluginPasswordResultTest, ReturnsTheLowByteOfChangePassword) {
  InitWithPlugins();
  PluginDouble_SetAnswer("alpha", kPluginChangePassword, 0, GetParam().answer, nullptr, "said the plug-in");

  EXPECT_EQ(Change(kAlphaCert), GetParam().result);

  // The plug-in's own text reaches the host whether the change succeeded or not, and closing the
  // session does not wipe it.
  EXPECT_STREQ(message, "said the plug-in");
  // Once the session is open it is closed and the module unloaded for each answer, including those
  // that report failure.
  EXPECT_EQ(PluginDouble_CountOf("alpha", kPluginClearSession), 1);
  EXPECT_EQ(PluginDouble_LoadedCount("alpha"), 0);
}

INSTANTIATE_TEST_SUITE_P(Results, PluginPasswordResultTest,
                         ::testing::Values(ChangeCase{"one", 1, 1}, ChangeCase{"x101", 0x101, 1},
                                           ChangeCase{"zero", 0, 0}, ChangeCase{"x100", 0x100, 0},
                                           ChangeCase{"xFF", 0xFF, 255}, ChangeCase{"x1FE", 0x1FE, 254},
                                           ChangeCase{"minusOne", -1, 255}),
                         [](const auto &info) { return std::string(info.param.name); });

struct FailureCase {
  const char *name;
  int policy;
  const char *variant;  // installed as alpha; null: alpha is not installed
  // Tells the failing step: supplier ids 0 and -1 and an unknown policy give the same text, while
  // id 9 is a valid id that finds no appId.
  const char *message;
};

class PluginPasswordFailureTest : public PluginPasswordTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PluginPasswordFailureTest, SaysWhyAndLeavesNothingLoaded) {
  WriteIni(PluginIni());
  // The null check is needed because Install takes a std::string, which must not be built from a
  // null pointer.
  if (GetParam().variant != nullptr) Install("alpha", GetParam().variant);
  Init();

  EXPECT_EQ(Change(GetParam().policy), 0);

  EXPECT_STREQ(message, GetParam().message);
  // Holds even when just ChangePassword or ClearSession is missing, so the entry points are all
  // looked up before a session is opened.
  EXPECT_EQ(PluginDouble_CountOf(nullptr, kPluginInitializeSession), 0);
  EXPECT_EQ(PluginDouble_CountOf(nullptr, kPluginChangePassword), 0);
  EXPECT_EQ(PluginDouble_CountOf(nullptr, kPluginClearSession), 0);
  EXPECT_EQ(PluginDouble_LoadedCount(nullptr), 0);
  ExpectNoPluginActive();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PluginPasswordFailureTest,
    ::testing::Values(FailureCase{"supplierZero", kSupplierZero, "full", kNoSupplierId},
                      FailureCase{"supplierNegative", kSupplierNegative, "full", kNoSupplierId},
                      FailureCase{"unknownPolicy", kUnknownPolicy, "full", kNoSupplierId},
                      FailureCase{"supplierAbsent", kSupplierAbsent, "full", kNoAppId},
                      FailureCase{"notInstalled", kAlphaCert, nullptr, kModuleMissing},
                      FailureCase{"withoutInitializeSession", kAlphaCert, "without_InitializeSession",
                                  kMissingInitializeSession},
                      FailureCase{"withoutClearSession", kAlphaCert, "without_ClearSession", kMissingClearSession},
                      FailureCase{"withoutChangePassword", kAlphaCert, "without_ChangePassword",
                                  kMissingChangePassword}),
    [](const auto &info) { return std::string(info.param.name); });

// Only the three entry points of the change are needed.
TEST_F(PluginPasswordTest, NeedsNoOtherEntryPoint) {
  WriteIni(PluginIni());
  // Envelope has a slot that activation fills, but the password change does not use it.
  Install("alpha", "without_Envelope");
  Init();
  EXPECT_EQ(Change(kAlphaCert), 1);
}

TEST_F(PluginPasswordTest, MessagesStayWithinTheGivenSize) {
  WriteIni(PluginIni());
  Init();
  const std::string text = kModuleMissing;
  // Length in bytes without the terminator: size n + 1 fits the whole text, size n keeps n - 1
  // bytes plus the terminator, and size 1 leaves just the terminator.
  const int n = static_cast<int>(text.size());
  struct Case {
    int size;
    std::string expected;
  } cases[] = {{n + 1, text}, {n, text.substr(0, static_cast<size_t>(n - 1))}, {1, ""}};
  for (const Case &c : cases) {
    // Eight bytes beyond the text leave at least seven 'x' guards behind the largest size, n + 1.
    std::vector<char> buffer(static_cast<size_t>(n) + 8, 'x');
    EXPECT_EQ(NVX_ChangeSEpassword(kAlphaCert, "old", "new", buffer.data(), c.size), 0);
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.size;
    for (size_t i = static_cast<size_t>(c.size); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'x') << c.size;
  }
}

// --- Null pointers and buffers without room from the host never reach the plug-in.

TEST_F(PluginPasswordTest, NullPasswordsReachThePluginAsEmptyTexts) {
  InitWithPlugins();

  EXPECT_EQ(Change(kAlphaCert, nullptr, nullptr), 1);

  for (const int entry : {kPluginInitializeSession, kPluginChangePassword}) {
    const PluginCall *call = LastCall(entry);
    ASSERT_NE(call, nullptr) << PluginEntryName(entry);
    EXPECT_EQ(call->nullArguments, 0) << PluginEntryName(entry);
  }
  // Only text2 is checked here, since text carries the plug-in's folder.
  EXPECT_STREQ(LastCall(kPluginInitializeSession)->text2, "");
  EXPECT_STREQ(LastCall(kPluginChangePassword)->text, "");
  EXPECT_STREQ(LastCall(kPluginChangePassword)->text2, "");
}

struct HostBufferCase {
  const char *name;
  bool null;  // the host passes a null buffer (with the size below)
  // 512 exceeds guarded, which is harmless because that size is paired with the null buffer.
  int size;
};

class PluginPasswordHostBufferTest : public PluginPasswordTest,
                                     public ::testing::WithParamInterface<HostBufferCase> {
 protected:
  // Runs the change with the case's buffer; the host's bytes (when it has a buffer) are 'g' guards.
  int ChangeWithHostBuffer(int policy) {
    std::memset(guarded, 'g', sizeof guarded);
    return NVX_ChangeSEpassword(policy, "old", "new", GetParam().null ? nullptr : guarded, GetParam().size);
  }
  void ExpectHostBufferUntouched() {
    for (size_t i = 0; i < sizeof guarded; ++i) ASSERT_EQ(guarded[i], 'g') << i;
  }
  char guarded[64];
};

TEST_P(PluginPasswordHostBufferTest, ThePluginWritesIntoAScratchBufferOfTheEngine) {
  InitWithPlugins();
  // Both calls are scripted to produce text, so a plug-in given the host's buffer would overwrite
  // the guards.
  PluginDouble_SetAnswer("alpha", kPluginInitializeSession, 0, 1, nullptr, "opened");
  PluginDouble_SetAnswer("alpha", kPluginChangePassword, 0, 1, nullptr, "changed");

  EXPECT_EQ(ChangeWithHostBuffer(kAlphaCert), 1);

  for (const int entry : {kPluginInitializeSession, kPluginChangePassword}) {
    const PluginCall *call = LastCall(entry);
    ASSERT_NE(call, nullptr) << PluginEntryName(entry);
    EXPECT_EQ(call->nullArguments, 0) << PluginEntryName(entry);
    // The plug-in still gets a real, cleared buffer with room for a terminator, and the change
    // succeeds although the host can't receive a message.
    EXPECT_GE(call->messageSize, 1) << PluginEntryName(entry);
    EXPECT_EQ(call->messageCleared, 1) << PluginEntryName(entry);
  }
  ExpectHostBufferUntouched();
}

TEST_P(PluginPasswordHostBufferTest, TheEnginesOwnMessagesAreNotWrittenEither) {
  InitWithPlugins();
  // Three different failures: no supplier id, no appId, and a module that is not installed. Each
  // has a message to report, and none gets as far as loading a plug-in.
  for (const int policy : {kSupplierZero, kSupplierAbsent, kGammaCert}) {
    EXPECT_EQ(ChangeWithHostBuffer(policy), 0) << policy;
    ExpectHostBufferUntouched();
  }
  EXPECT_EQ(PluginDouble_CallCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Buffers, PluginPasswordHostBufferTest,
                         ::testing::Values(HostBufferCase{"nullWithSize", true, 512}, HostBufferCase{"nullSizeZero", true, 0},
                                           HostBufferCase{"sizeZero", false, 0},
                                           HostBufferCase{"sizeNegative", false, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nvx::test
