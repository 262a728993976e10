/*
 * Keeps the process's one session and the text helpers that the entry points share. OpenSession
 * fills a local Session from the folder and moves it into TheSession() only when the certificates
 * and key are in order, so a half-open session is never seen. The server certificate and the key
 * text may be missing; each then leaves a reason for the call that needs it. Nothing here locks,
 * so calls that touch the session must not overlap.
 */
#include "session.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "files.h"
#include "messages.h"

namespace nvx::refca {

// The reference stays good for the life of the process, but opening or closing replaces the
// contents, so pointers taken from the session's handles do not survive that.
Session &TheSession() {
  static Session session;
  return session;
}

std::string Format(const char *format, ...) {
  // Longer results are cut at 511 bytes. The format must be one of the plug-in's own texts, with
  // arguments that match its placeholders.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

void CopyText(char *out, int size, const std::string &text) {
  if (out == nullptr || size < 1) return;
  // Cuts to what fits and always terminates: with size 5, "abcdef" becomes "abcd". That suits
  // messages; results go through PutResult, which refuses instead.
  const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool PutResult(const std::string &text, char *out, int size, int *written, char *error, int errorSize) {
  // One byte is kept for the terminator, so a size of 5 takes at most 4 characters.
  if (out == nullptr || size < 1 || text.size() > static_cast<size_t>(size - 1)) {
    CopyText(out, size, "");
    // Names the length needed, without the terminator, and the size given, with a negative size
    // shown as 0.
    CopyText(error, errorSize, Format(kDoesNotFit, static_cast<int>(text.size()), size < 0 ? 0 : size));
    return false;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  if (written != nullptr) *written = static_cast<int>(text.size());
  return true;
}

std::string SessionFile(const char *name) { return pki::JoinPath(TheSession().folder, name); }

namespace {

bool ReadFolderFile(const std::string &folder, const char *name, std::string *bytes, std::string *why) {
  if (pki::ReadWholeFile(pki::JoinPath(folder, name), bytes)) return true;
  *why = Format(kReadFile, name);
  return false;
}

// The folder's server certificate, when it holds one that parses; otherwise the reason.
void ReadServerCertificate(const std::string &folder, Session *session) {
  std::string pem;
  if (!pki::ReadWholeFile(pki::JoinPath(folder, pki::kServerCertificateFile), &pem)) {
    session->serverCertificateWhy = kNoServerCertificate;
    return;
  }
  session->serverCertificate = backend::ParseCertificatePem(pem);
  if (session->serverCertificate == nullptr) {
    session->serverCertificateWhy = Format(kBadFile, pki::kServerCertificateFile);
    return;
  }
  session->serverFingerprint = backend::CertificateFingerprint(session->serverCertificate.get());
}

// The key text for reading the server's proof: one line of proof.key, at most what kind 2's buffer
// holds, printable, without '|'; otherwise the reason.
void ReadKeyText(const std::string &folder, Session *session) {
  std::string bytes;
  if (!pki::ReadWholeFile(pki::JoinPath(folder, pki::kProofKeyFile), &bytes)) {
    session->keyTextWhy = Format(kReadFile, pki::kProofKeyFile);
    return;
  }
  std::string text = pki::KeyTextOf(bytes);
  bool printable = !text.empty();
  // Unsigned, so bytes from 0x80 up count as large values and pass; as negative chars they would
  // fail the test against 0x20.
  for (unsigned char c : text) printable = printable && c >= 0x20 && c != 0x7f && c != '|';
  if (!printable) {
    session->keyTextWhy = Format(kBadKeyText, pki::kProofKeyFile);
    return;
  }
  session->keyText = std::move(text);
}

}  // namespace

// The pointer is borrowed and ends when the certificate is replaced or the session closed. *why is
// written only when null is returned.
const backend::CertificateData *ServerCertificate(std::string *why) {
  Session &session = TheSession();
  if (session.serverCertificate == nullptr) *why = session.serverCertificateWhy;
  return session.serverCertificate.get();
}

void KeepServerCertificate(backend::Certificate cert, bool issuedByCa) {
  Session &session = TheSession();
  // Has to come before the move below, which leaves cert empty.
  session.serverFingerprint = backend::CertificateFingerprint(cert.get());
  session.serverCertificate = std::move(cert);
  session.serverCertificateWhy.clear();
  // The flag speaks of this one certificate, so it must be replaced along with it; a stale true
  // would skip the signature check for the new one.
  session.serverIssuedByCa = issuedByCa;
}

backend::ChainCheck ServerChainCheck(std::time_t now) {
  Session &session = TheSession();
  const backend::CertificateData *cert = session.serverCertificate.get();
  const backend::CertificateData *ca = session.caCertificate.get();
  // An issuer once proven does not change, but the dates must be compared with the clock on each
  // call.
  if (session.serverIssuedByCa) return backend::ValidityAt(cert, ca, now);
  const backend::ChainCheck check = backend::CheckIssuedBy(cert, ca, now);
  // Only a whole pass proves the signature: an out-of-date result may have stopped before it.
  session.serverIssuedByCa = check == backend::ChainCheck::kValid;
  return check;
}

bool OpenSession(const std::string &folder, const char *password, std::string *why) {
  // Done before the first check, so no failure below leaves the previous session open.
  CloseSession();
  if (folder.empty()) {
    *why = kBadFolder;
    return false;
  }
  Session opened;
  std::string bytes;
  if (!ReadFolderFile(folder, pki::kClientCertificateFile, &bytes, why)) return false;
  opened.clientCertificate = backend::ParseCertificatePem(bytes);
  if (opened.clientCertificate == nullptr) {
    *why = Format(kBadFile, pki::kClientCertificateFile);
    return false;
  }
  if (!ReadFolderFile(folder, pki::kCaCertificateFile, &bytes, why)) return false;
  opened.caCertificate = backend::ParseCertificatePem(bytes);
  if (opened.caCertificate == nullptr) {
    *why = Format(kBadFile, pki::kCaCertificateFile);
    return false;
  }
  if (!ReadFolderFile(folder, pki::kClientKeyFile, &bytes, why)) return false;
  switch (backend::OpenEncryptedKeyPem(bytes, password == nullptr ? "" : password, &opened.clientKey)) {
    case backend::KeyOpen::kOpened:
      break;
    case backend::KeyOpen::kWrongPassword:
      *why = kWrongPassword;
      return false;
    case backend::KeyOpen::kMalformed:
      *why = Format(kBadFile, pki::kClientKeyFile);
      return false;
  }
  // Certificate and key come from separate files; a pair that does not belong together would
  // otherwise show only later, when signing or opening an envelope.
  if (!backend::KeyMatchesCertificate(opened.clientKey.get(), opened.clientCertificate.get())) {
    *why = kKeyMismatch;
    return false;
  }
  // Neither is needed to open: a download brings the server certificate, and the key text serves only
  // the proof without certificate.
  ReadServerCertificate(folder, &opened);
  ReadKeyText(folder, &opened);
  opened.folder = folder;
  opened.open = true;
  // The only place where a new session becomes visible; each earlier return drops the local one
  // with all it had loaded.
  TheSession() = std::move(opened);
  return true;
}

// Assigning an empty Session releases the certificates and the key that the old one owned; closing
// twice does no harm.
void CloseSession() { TheSession() = Session(); }

}  // namespace nvx::refca
