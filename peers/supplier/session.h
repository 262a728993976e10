// The reference supplier plug-in's one session: the folder it was opened on, the client certificate,
// the client's private key opened with the certificate password, the CA certificate, the server's
// certificate and the kind-2 key text, each read and parsed once when the session opens. The last two
// may be missing or unusable then; the session keeps the reason and gives it at each use. A download
// stores a new server certificate and makes it the session's; no other change of the folder's files is
// seen before the next session.
#ifndef NVX_PEERS_SUPPLIER_SESSION_H
#define NVX_PEERS_SUPPLIER_SESSION_H

#include <string>

#include "backend.h"

namespace nvx::refca {

struct Session {
  bool open = false;
  std::string folder;
  backend::Certificate clientCertificate;
  backend::PrivateKey clientKey;
  backend::Certificate caCertificate;
  backend::Certificate serverCertificate;   // null when absent or unreadable; why in serverCertificateWhy
  std::string serverCertificateWhy;
  std::string serverFingerprint;        // CertificateFingerprint of serverCertificate
  bool serverIssuedByCa = false;        // the chain check of serverCertificate found it the CA's once
  std::string keyText;                  // proof.key's key text; empty when unusable, why in keyTextWhy
  std::string keyTextWhy;
};

// The plug-in's session (one per loaded module).
Session &TheSession();

// Opens the session on folder with password. On failure the session stays closed and *why holds the
// reason (a GBK text).
bool OpenSession(const std::string &folder, const char *password, std::string *why);

// Forgets everything the session holds; the private key's material is cleared as it is freed.
void CloseSession();

// Path of a file of the session's folder.
std::string SessionFile(const char *name);

// The session's server certificate, owned by the session (valid until the session changes). Null with
// *why set when it was absent or did not parse.
const backend::CertificateData *ServerCertificate(std::string *why);

// Makes cert, just stored in the folder, the session's server certificate; issuedByCa when the caller
// has just found it issued by the CA.
void KeepServerCertificate(backend::Certificate cert, bool issuedByCa);

// The chain check of the session's server certificate at now. The signature of the CA is checked once
// per server certificate and session; the validity of both certificates at every call.
backend::ChainCheck ServerChainCheck(std::time_t now);

// Formats a message (printf) as a std::string.
std::string Format(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Copies text into out: at most size - 1 bytes and a NUL; nothing when out is null or size < 1.
void CopyText(char *out, int size, const std::string &text);

// Writes text into out when it fits with its NUL (size bytes): true, and *written = its length when
// written is not null. Otherwise out gets the empty text, error the "does not fit" message, and false.
bool PutResult(const std::string &text, char *out, int size, int *written, char *error, int errorSize);

}  // namespace nvx::refca

#endif  // NVX_PEERS_SUPPLIER_SESSION_H
