// Making keys and certificates at run time: a CA, the server's certificate and clients' certificates,
// for the reference PKI of the simulator and the supplier plug-in (nothing of it lives in the
// repository). Over OpenSSL's libcrypto.
#ifndef NVX_PEERS_PKI_ISSUE_H
#define NVX_PEERS_PKI_ISSUE_H

#include <string>

#include "pki.h"

namespace nvx::pki {

enum class KeyKind {
  kEcP256,   // the default: its certificate's text stays well under the 2047 characters a transfer holds
  kRsa2048,  // also understood by every operation of pki.h
};

PrivateKey GenerateKey(KeyKind kind = KeyKind::kEcP256);

enum class Role { kCa, kServer, kClient };

struct Subject {
  std::string commonName;
  Role role = Role::kClient;
  // Validity relative to now, in seconds: the defaults give one day back to ten years ahead.
  long notBeforeOffset = -86400;
  long notAfterOffset = 10L * 365 * 86400;
};

// A certificate for key, issued by issuerKey/issuer, or self-signed when issuer is null (the CA). Its
// serial is a random positive 63-bit number. Null on failure.
Certificate IssueCertificate(EVP_PKEY *key, const Subject &subject, EVP_PKEY *issuerKey, X509 *issuer);

}  // namespace nvx::pki

#endif  // NVX_PEERS_PKI_ISSUE_H
