// The eleven entry points of the reference supplier plug-in NVX_refca. Each checks its arguments,
// works on the one session, writes its reason into the caller's message buffer on failure, and never
// writes beyond the size it is given: a result that does not fit fails instead of being cut.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "files.h"
#include "messages.h"
#include "password_change.h"
#include "backend.h"
#include "refca.h"
#include "session.h"
#include "supplier_plugin.h"

namespace {

using namespace nvx;
using namespace nvx::refca;

// Anyone may read the certificate, unlike the key file, which ChangeKeyPassword writes with mode
// 0600.
constexpr int kServerCertificateMode = 0644;

// Returns 0 so that an entry point can report and leave in one statement. It suits only those
// where 0 means plain failure: CheckServiceCertValid writes its texts itself, since 0 there is
// kCheckAbsent.
int Fail(char *error, int errorSize, const std::string &why) {
  CopyText(error, errorSize, why);
  return 0;
}

// Leaves the return value to the caller, because CheckServiceCertValid answers a missing session
// with kCheckNoSession and the others with 0.
bool SessionOpen(char *error, int errorSize) {
  if (TheSession().open) return true;
  CopyText(error, errorSize, kNoSession);
  return false;
}

// A caller's bytes as a view; false for a null pointer with a length, or a negative length.
bool Bytes(const char *data, int length, std::string_view *view) {
  // Null with length 0 passes as an empty text. A negative length has to be refused before the
  // cast below, where -1 would become a huge size_t.
  if (length < 0 || (data == nullptr && length > 0)) return false;
  *view = length == 0 ? std::string_view() : std::string_view(data, static_cast<size_t>(length));
  return true;
}

std::string ChainReason(backend::ChainCheck check) {
  switch (check) {
    case backend::ChainCheck::kValid:
      return std::string();
    case backend::ChainCheck::kNotIssued:
      return kNotIssued;
    case backend::ChainCheck::kExpired:
      return kExpired;
    case backend::ChainCheck::kNotYetValid:
      return kNotYetValid;
  }
  return kNotIssued;
}

// Folds only the ASCII letters, by hand, so the result does not depend on the process's locale:
// "3f" equals "3F".
bool SameTextIgnoringCase(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

extern "C" {

void NVX_CALL GetSupplierInfo(void *info) {
  if (info == nullptr) return;
  unsigned char *record = static_cast<unsigned char *>(info);
  // The caller must supply NVX_SUPPLIER_INFO_SIZE bytes. Clearing them all first makes the gaps
  // between the fields and the tails of the texts zero.
  std::memset(record, 0, NVX_SUPPLIER_INFO_SIZE);
  const int32_t version = kInfoVersion;
  // Copied bytewise because the caller's record need not be aligned for an int32_t.
  std::memcpy(record + kInfoVersionOffset, &version, sizeof version);
  std::memcpy(record + NVX_SUPPLIER_INFO_BITMAP_OFFSET, &kCertificateMethodBit, sizeof kCertificateMethodBit);
  CopyText(reinterpret_cast<char *>(record + kInfoAppIdOffset), kInfoAppIdSize, kAppId);
  CopyText(reinterpret_cast<char *>(record + kInfoNameOffset), kInfoNameSize, kSupplierName);
}

int NVX_CALL InitializeSession(const char *folder, const char *password, char *message, int size) {
  std::string why;
  // A null folder turns into an empty one, which OpenSession refuses with kBadFolder. OpenSession
  // closes the current session before anything else, so after a failed call no session is open,
  // even if one was before.
  if (!OpenSession(folder == nullptr ? "" : folder, password, &why)) return Fail(message, size, why);
  CopyText(message, size, "");
  return 1;
}

void NVX_CALL ClearSession(void) { CloseSession(); }

int NVX_CALL ChangePassword(const char *current, const char *next, char *message, int size) {
  std::string why;
  if (!ChangeKeyPassword(current, next, &why)) return Fail(message, size, why);
  CopyText(message, size, kPasswordChanged);
  return 1;
}

int NVX_CALL GetcustCertDetail(char *out, int size, int kind, char *error, int errorSize) {
  // Emptied before any check, so a caller that ignores the return value finds an empty text and
  // not an old one.
  CopyText(out, size, "");
  if (!SessionOpen(error, errorSize)) return 0;
  std::string text;
  if (kind == 1) {
    text = backend::CertificateDetail(TheSession().clientCertificate.get());
  } else if (kind == 2) {
    // An empty keyText means that reading it failed when the session was opened; the reason was
    // kept then and is given only now, when the text is asked for.
    if (TheSession().keyText.empty()) return Fail(error, errorSize, TheSession().keyTextWhy);
    text = TheSession().keyText;
  } else {
    return Fail(error, errorSize, Format(kUnknownKind, kind));
  }
  return PutResult(text, out, size, nullptr, error, errorSize) ? 1 : 0;
}

int NVX_CALL CheckServiceCertValid(const char *serverCert, char *error, int errorSize) {
  if (!SessionOpen(error, errorSize)) return kCheckNoSession;
  std::string why;
  const backend::CertificateData *cert = ServerCertificate(&why);
  if (cert == nullptr) {
    CopyText(error, errorSize, why);
    // Both cases come back as a null certificate, so the reason text tells them apart:
    // kNoServerCertificate means the file could not be read, any other reason that it did not
    // parse.
    return why == kNoServerCertificate ? kCheckAbsent : kCheckNotIssued;
  }
  // The match comes before the chain, so a certificate the server did not name is reported as
  // kCheckMismatch even if it has expired too.
  if (!SameTextIgnoringCase(TheSession().serverFingerprint, serverCert == nullptr ? "" : serverCert)) {
    CopyText(error, errorSize, kServerCertificateMismatch);
    return kCheckMismatch;
  }
  const backend::ChainCheck check = ServerChainCheck(std::time(nullptr));
  if (check != backend::ChainCheck::kValid) {
    CopyText(error, errorSize, ChainReason(check));
    // Expired and not yet valid share one return value; only the message tells which it was.
    return check == backend::ChainCheck::kNotIssued ? kCheckNotIssued : kCheckOutOfDate;
  }
  return kCheckValid;
}

int NVX_CALL SignData(const char *data, int length, char *out, int *outSize, int *number, char *error,
                      int errorSize) {
  // *outSize carries the buffer's size in and, on success, the text's length without its
  // terminator out. A failed call leaves it as it was, so it must be set again before the next
  // successful result is fetched.
  const int size = outSize == nullptr ? 0 : *outSize;
  CopyText(out, size, "");
  if (!SessionOpen(error, errorSize)) return 0;
  std::string_view bytes;
  if (out == nullptr || outSize == nullptr || number == nullptr || !Bytes(data, length, &bytes)) {
    return Fail(error, errorSize, kBadArgument);
  }
  std::string signature;
  if (!backend::SignText(TheSession().clientKey.get(), bytes, &signature)) return Fail(error, errorSize, kSignFailed);
  if (!PutResult(signature, out, size, outSize, error, errorSize)) return 0;
  *number = backend::kAlgorithmSha256;
  return 1;
}

int NVX_CALL VerifySignData(const char *data, int length, const char *signature, int signatureLength,
                            int algorithm, char *error, int errorSize) {
  if (!SessionOpen(error, errorSize)) return 0;
  std::string_view bytes;
  std::string_view signatureText;
  if (!Bytes(data, length, &bytes) || !Bytes(signature, signatureLength, &signatureText)) {
    return Fail(error, errorSize, kBadArgument);
  }
  // Accepts just the number that SignData hands out, and refuses others before the server
  // certificate is looked up.
  if (algorithm != backend::kAlgorithmSha256) return Fail(error, errorSize, Format(kUnknownAlgorithm, algorithm));
  std::string why;
  const backend::CertificateData *cert = ServerCertificate(&why);
  if (cert == nullptr) return Fail(error, errorSize, why);
  // The public key is that of the session's server certificate. Its chain and dates are judged by
  // CheckServiceCertValid, not here.
  if (!backend::VerifyText(cert, bytes, signatureText, algorithm)) return Fail(error, errorSize, kBadSignature);
  return 1;
}

int NVX_CALL Envelope(int kind, const char *in, int length, char *out, int *outSize, char *error,
                      int errorSize) {
  const int size = outSize == nullptr ? 0 : *outSize;
  CopyText(out, size, "");
  if (!SessionOpen(error, errorSize)) return 0;
  std::string_view bytes;
  if (out == nullptr || outSize == nullptr || !Bytes(in, length, &bytes)) return Fail(error, errorSize, kBadArgument);
  std::string result;
  // Kind 1 seals for the server with its certificate; kind 2 opens what was sealed for this
  // client, with the session's own key and certificate.
  if (kind == 1) {
    std::string why;
    const backend::CertificateData *cert = ServerCertificate(&why);
    if (cert == nullptr) return Fail(error, errorSize, why);
    if (!backend::SealEnvelope(cert, bytes, &result)) return Fail(error, errorSize, kSealFailed);
  } else if (kind == 2) {
    Session &session = TheSession();
    if (!backend::OpenEnvelope(session.clientKey.get(), session.clientCertificate.get(), bytes, &result)) {
      return Fail(error, errorSize, kOpenFailed);
    }
    // The opened result is a text for the engine: a zero byte inside would cut it unseen.
    if (result.find('\0') != std::string::npos) return Fail(error, errorSize, kNotAText);
  } else {
    return Fail(error, errorSize, Format(kUnknownKind, kind));
  }
  return PutResult(result, out, size, outSize, error, errorSize) ? 1 : 0;
}

int NVX_CALL DownLoadCertificate(const char *certificate, int length, char *error, int errorSize) {
  if (!SessionOpen(error, errorSize)) return 0;
  std::string_view text;
  if (!Bytes(certificate, length, &text)) return Fail(error, errorSize, kBadArgument);
  backend::Certificate cert = backend::ParseCertificateText(text);
  if (cert == nullptr) return Fail(error, errorSize, kBadCertificateText);
  // Judged before anything is stored, so a refused certificate leaves both the file and the
  // session's current certificate in place.
  const backend::ChainCheck check = backend::CheckIssuedBy(cert.get(), TheSession().caCertificate.get(), std::time(nullptr));
  if (check != backend::ChainCheck::kValid) return Fail(error, errorSize, ChainReason(check));
  // The certificate arrives in the text form but is stored as PEM, which is what OpenSession
  // parses when it next reads the folder.
  std::string pem = backend::CertificatePem(cert.get());
  // The file goes first: if it cannot be replaced, the session keeps the certificate it had and
  // does not run ahead of the folder.
  if (!pki::ReplaceFile(SessionFile(pki::kServerCertificateFile), pem, kServerCertificateMode)) {
    return Fail(error, errorSize, kStoreFailed);
  }
  // The stored bytes are this certificate's (no need to read them back), and it was just found the CA's.
  KeepServerCertificate(std::move(cert), true);
  return 1;
}

int NVX_CALL UpTransCertificate(char *out, int *size, char *error, int errorSize) {
  const int outSize = size == nullptr ? 0 : *size;
  CopyText(out, outSize, "");
  if (!SessionOpen(error, errorSize)) return 0;
  if (out == nullptr || size == nullptr) return Fail(error, errorSize, kBadArgument);
  const std::string text = backend::CertificateText(TheSession().clientCertificate.get());
  return PutResult(text, out, outSize, size, error, errorSize) ? 1 : 0;
}

}  // extern "C"
