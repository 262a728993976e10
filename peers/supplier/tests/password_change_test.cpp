// ChangePassword: the key is re-encrypted under the new password, and a failure or a crash at any step
// leaves a key file that opens, with the old password unless the replacement itself had happened.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "peers/supplier/messages.h"
#include "peers/supplier/password_change.h"
#include "plugin_fixture.h"
#include "session.h"
#include "supplier_plugin.h"

namespace nvx::refca::test {
namespace {

constexpr char kNewPassword[] = "new password";

class PasswordChangeTest : public PluginTest {
 protected:
  // The engine's order: InitializeSession with the current password, ChangePassword, ClearSession.
  bool Change(const char *current, const char *next, std::string *message) {
    // When the opening fails, its reason becomes the message and no change is tried. No
    // ClearSession is needed then, since a failed opening leaves the session closed.
    char buffer[512] = {};
    if (!Yes(InitializeSession(folder.string().c_str(), current, buffer, sizeof buffer))) {
      *message = buffer;
      return false;
    }
    const bool changed = Yes(ChangePassword(current, next, buffer, sizeof buffer));
    ClearSession();
    *message = buffer;
    return changed;
  }

  // Tries the password on the folder as it is now and closes the session whatever the result, so a
  // check leaves no session open for the next step.
  bool Opens(const char *password) {
    char buffer[512] = {};
    const bool yes = Yes(InitializeSession(folder.string().c_str(), password, buffer, sizeof buffer));
    ClearSession();
    return yes;
  }
};

TEST_F(PasswordChangeTest, ReEncryptsTheKeyUnderTheNewPassword) {
  std::string message;
  ASSERT_TRUE(Change(kPassword, kNewPassword, &message)) << message;
  EXPECT_EQ(message, kPasswordChanged);
  EXPECT_TRUE(Opens(kNewPassword));
  EXPECT_FALSE(Opens(kPassword));
  EXPECT_FALSE(Exists("client.p8.tmp"));
  struct stat info {};
  // Masks out the file type and keeps the permission bits: 0600 lets the owner read and write and
  // gives others nothing.
  ASSERT_EQ(stat((folder / "client.p8").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // And back, through a session that signs with the same key all along.
  ASSERT_TRUE(Change(kNewPassword, kPassword, &message)) << message;
  EXPECT_TRUE(Opens(kPassword));
}

TEST_F(PasswordChangeTest, RefusesAndKeepsTheFileUntouched) {
  // The bytes are compared, not just whether the key opens, so that a rewrite under the same
  // password would show too.
  const std::string before = File("client.p8");
  const struct {
    const char *name;
    const char *current;  // given to ChangePassword
    const char *next;
    std::string message;
  } cases[] = {
      {"wrong current password", "not it", kNewPassword, kWrongPassword},
      {"empty new password", kPassword, "", kEmptyPassword},
      {"null new password", kPassword, nullptr, kEmptyPassword},
  };
  for (const auto &c : cases) {
    // The session is opened with the right password, so the wrong one in the first row is refused
    // by ChangePassword itself.
    Open();
    char buffer[512] = {};
    EXPECT_FALSE(Yes(ChangePassword(c.current, c.next, buffer, sizeof buffer))) << c.name;
    EXPECT_EQ(std::string(buffer), c.message) << c.name;
    ClearSession();
    EXPECT_EQ(File("client.p8"), before) << c.name;
    EXPECT_FALSE(Exists("client.p8.tmp")) << c.name;
  }
}

TEST_F(PasswordChangeTest, AnInterruptedChangeLeavesTheOldKeyWorking) {
  // A failure removes the temporary file and reports its step; a crash leaves the file behind, as
  // a process that died there would. A crash at the replacement is tested apart, because the new
  // key is then already in place.
  const struct {
    const char *name;
    ChangeStep step;
    ChangeFault fault;
    std::string message;  // for a failure; a crash reports nothing
    bool temporaryLeft;
  } cases[] = {
      {"writing fails half way", ChangeStep::kWrite, ChangeFault::kFail, kWriteKeyFailed, false},
      {"crash after a half write", ChangeStep::kWrite, ChangeFault::kCrash, "", true},
      {"the check fails", ChangeStep::kCheck, ChangeFault::kFail, kCheckKeyFailed, false},
      {"crash after the check", ChangeStep::kCheck, ChangeFault::kCrash, "", true},
      {"the rename fails", ChangeStep::kReplace, ChangeFault::kFail, kReplaceKeyFailed, false},
  };
  for (const auto &c : cases) {
    // Each round ends with the key under the new password, so the folder is written afresh.
    WriteFolder(Pki().client, kPassword, true);
    const std::string before = File("client.p8");
    SetPasswordChangeFault(c.step, c.fault);
    Open();
    char buffer[512] = {};
    EXPECT_FALSE(Yes(ChangePassword(kPassword, kNewPassword, buffer, sizeof buffer))) << c.name;
    if (c.fault == ChangeFault::kFail) {
      EXPECT_EQ(std::string(buffer), c.message) << c.name;
    }
    ClearSession();
    // The fault is taken away before the checks below, or the change that must succeed at the end
    // of the round would meet it again.
    SetPasswordChangeFault(ChangeStep::kNone, ChangeFault::kFail);

    EXPECT_EQ(File("client.p8"), before) << c.name;
    EXPECT_EQ(Exists("client.p8.tmp"), c.temporaryLeft) << c.name;
    EXPECT_TRUE(Opens(kPassword)) << c.name;
    // Together with the unchanged bytes this shows that the new password did not take effect in
    // part.
    EXPECT_FALSE(Opens(kNewPassword)) << c.name;

    // The next change succeeds, whatever the interrupted one left behind.
    std::string message;
    // After the crash rounds client.p8.tmp still exists here, so the change must cope with a
    // leftover temporary file and remove it in the end.
    EXPECT_TRUE(Change(kPassword, kNewPassword, &message)) << c.name << ": " << message;
    EXPECT_TRUE(Opens(kNewPassword)) << c.name;
    EXPECT_FALSE(Exists("client.p8.tmp")) << c.name;
  }
}

TEST_F(PasswordChangeTest, ACrashAfterTheReplacementLeavesTheNewKeyWhole) {
  SetPasswordChangeFault(ChangeStep::kReplace, ChangeFault::kCrash);
  Open();
  char buffer[512] = {};
  // The result is not looked at, since a crashed process would report nothing; the files decide.
  ChangePassword(kPassword, kNewPassword, buffer, sizeof buffer);
  ClearSession();
  SetPasswordChangeFault(ChangeStep::kNone, ChangeFault::kFail);
  EXPECT_TRUE(Opens(kNewPassword));
  EXPECT_FALSE(Opens(kPassword));
  EXPECT_FALSE(Exists("client.p8.tmp"));
}

TEST_F(PasswordChangeTest, TheMessageStaysWithinItsBuffer) {
  Open();
  char buffer[8];
  std::memset(buffer, '?', sizeof buffer);
  // The buffer has 8 bytes but the call is told 3: two bytes of text and the NUL. The change still
  // counts as done when its message is cut.
  EXPECT_TRUE(Yes(ChangePassword(kPassword, kNewPassword, buffer, 3)));
  EXPECT_EQ(std::string(buffer, 2), std::string(kPasswordChanged, 2));
  EXPECT_EQ(buffer[2], '\0');
  // The first byte beyond the given size keeps its filler.
  EXPECT_EQ(buffer[3], '?');
}

}  // namespace
}  // namespace nvx::refca::test
