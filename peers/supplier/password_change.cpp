/*
 * Opens the key file with the current password, seals the key again under the next one and takes
 * the result through three steps: write, check, replace. Until the replacement the old file is
 * untouched, and an ordinary failure discards the temporary file and sets the reason. The
 * session's key in memory plays no part and stays usable, since the password protects only the
 * file. FaultAt lets a test break one chosen step.
 */
#include "password_change.h"

#include "files.h"
#include "messages.h"
#include "session.h"

namespace nvx::refca {
namespace {

constexpr int kKeyFileMode = 0600;

// Shared by the whole process and kept until set again, so a test has to set kNone afterwards.
ChangeStep faultStep = ChangeStep::kNone;
ChangeFault faultKind = ChangeFault::kFail;

bool FaultAt(ChangeStep step, ChangeFault kind) { return faultStep == step && faultKind == kind; }

// The key file as written under next: complete, opening with next, the certificate's key.
bool NewFileOpens(const std::string &path, const char *next) {
  // Reads the file back from disk, so a short or damaged write is noticed while the old file still
  // exists.
  std::string pem;
  backend::PrivateKey key;
  return pki::ReadWholeFile(path, &pem) && backend::OpenEncryptedKeyPem(pem, next, &key) == backend::KeyOpen::kOpened &&
         backend::KeyMatchesCertificate(key.get(), TheSession().clientCertificate.get());
}

}  // namespace

void SetPasswordChangeFault(ChangeStep step, ChangeFault fault) {
  faultStep = step;
  faultKind = fault;
}

bool ChangeKeyPassword(const char *current, const char *next, std::string *why) {
  Session &session = TheSession();
  if (!session.open) {
    *why = kNoSession;
    return false;
  }
  if (next == nullptr || next[0] == '\0') {
    *why = kEmptyPassword;
    return false;
  }
  const std::string path = SessionFile(pki::kClientKeyFile);
  std::string pem;
  backend::PrivateKey key;
  if (!pki::ReadWholeFile(path, &pem)) {
    *why = Format(kReadFile, pki::kClientKeyFile);
    return false;
  }
  const backend::KeyOpen opened = backend::OpenEncryptedKeyPem(pem, current == nullptr ? "" : current, &key);
  if (opened != backend::KeyOpen::kOpened) {
    *why = opened == backend::KeyOpen::kWrongPassword ? kWrongPassword : Format(kBadFile, pki::kClientKeyFile);
    return false;
  }
  const std::string sealed = backend::EncryptedKeyPem(key.get(), next);
  // Only the sealed text is needed from here on, so the opened key is released at once.
  key.reset();
  if (sealed.empty()) {
    *why = kWriteKeyFailed;
    return false;
  }

  // 1. The new file beside the old one.
  const std::string written = FaultAt(ChangeStep::kWrite, ChangeFault::kFail) ||
                                      FaultAt(ChangeStep::kWrite, ChangeFault::kCrash)
                                  ? sealed.substr(0, sealed.size() / 2)
                                  : sealed;
  // With kFail the write itself may succeed, but with half the text (500 of 1000 bytes), so the
  // clean-up meets a truncated file.
  if (!pki::WriteTemporary(path, written, kKeyFileMode) || FaultAt(ChangeStep::kWrite, ChangeFault::kFail)) {
    pki::DiscardTemporary(path);
    *why = kWriteKeyFailed;
    return false;
  }
  if (FaultAt(ChangeStep::kWrite, ChangeFault::kCrash)) return false;

  // 2. It opens with the new password and holds the certificate's key.
  if (!NewFileOpens(pki::TemporaryPathOf(path), next) || FaultAt(ChangeStep::kCheck, ChangeFault::kFail)) {
    pki::DiscardTemporary(path);
    *why = kCheckKeyFailed;
    return false;
  }
  if (FaultAt(ChangeStep::kCheck, ChangeFault::kCrash)) return false;

  // 3. It replaces the old one in one step.
  if (FaultAt(ChangeStep::kReplace, ChangeFault::kFail) || !pki::CommitTemporary(path)) {
    pki::DiscardTemporary(path);
    *why = kReplaceKeyFailed;
    return false;
  }
  // The rename is done by now: the new password already holds although the call returns false.
  if (FaultAt(ChangeStep::kReplace, ChangeFault::kCrash)) return false;
  return true;
}

}  // namespace nvx::refca
