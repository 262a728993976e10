// The cryptography of the reference plug-in behind one small interface, so that the entry points, the
// session, the password change and the texts are one source for both targets. Two back ends:
//   backend_openssl.cpp  OpenSSL's libcrypto over peers/pki, the Linux plug-in (the simulator's library)
//   backend_gcrypt.cpp   libgcrypt and libksba, the Win32 plug-in (statically linked, no DLL beside it);
//                        also built on Linux, where its tests check it against the OpenSSL side
// Both read and write the same files and texts: PEM certificates, PKCS#8 keys (PBES2, PBKDF2-SHA256,
// AES-256-CBC), ECDSA P-256 SHA-256 signatures (DER in base64), CMS EnvelopedData (DER in base64).
// Every function reports failure by its result; none throws or prints.
#ifndef NVX_PEERS_SUPPLIER_BACKEND_H
#define NVX_PEERS_SUPPLIER_BACKEND_H

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace nvx::refca::backend {

// A parsed certificate and an opened private key; what they hold is the back end's.
struct CertificateData;
struct KeyData;
void Release(CertificateData *cert);
void Release(KeyData *key);  // clears the key material
struct Releaser {
  template <typename T>
  void operator()(T *object) const { Release(object); }
};
using Certificate = std::unique_ptr<CertificateData, Releaser>;
using PrivateKey = std::unique_ptr<KeyData, Releaser>;

// The one signature algorithm number: SHA-256 signed with the certificate's key.
constexpr int kAlgorithmSha256 = 1;

// PEM form (the folder's files) and the certificate text (one line of base64 of the DER form).
Certificate ParseCertificatePem(std::string_view pem);
Certificate ParseCertificateText(std::string_view text);  // canonical base64 of exactly one certificate
std::string CertificatePem(const CertificateData *cert);
std::string CertificateText(const CertificateData *cert);

// SHA-256 of the DER form in upper-case hex; "SN=<serial in decimal>;CN=<common name>" (bytes of the
// common name outside printable ASCII and the separators '|', '#', ',', ';' read as '_').
std::string CertificateFingerprint(const CertificateData *cert);
std::string CertificateDetail(const CertificateData *cert);

enum class ChainCheck {
  kValid,        // an end-entity certificate signed by ca, both within their validity at `now`
  kNotIssued,    // not signed by ca, or itself a CA certificate
  kExpired,      // issued by ca but past its validity (or the CA's)
  kNotYetValid,  // issued by ca but before its validity (or the CA's)
};
ChainCheck CheckIssuedBy(const CertificateData *cert, const CertificateData *ca, std::time_t now);
// The time part of CheckIssuedBy alone, for a certificate known to be issued by ca: kValid, or kNotYetValid
// / kExpired for the CA (checked first) or the certificate.
ChainCheck ValidityAt(const CertificateData *cert, const CertificateData *ca, std::time_t now);

enum class KeyOpen { kOpened, kWrongPassword, kMalformed };
// PKCS#8 EncryptedPrivateKeyInfo in PEM, both ways. EncryptedKeyPem is empty for an empty password.
KeyOpen OpenEncryptedKeyPem(std::string_view pem, std::string_view password, PrivateKey *key);
std::string EncryptedKeyPem(const KeyData *key, std::string_view password);
bool KeyMatchesCertificate(const KeyData *key, const CertificateData *cert);

// Signature texts of kAlgorithmSha256.
bool SignText(const KeyData *key, std::string_view data, std::string *signatureText);
bool VerifyText(const CertificateData *cert, std::string_view data, std::string_view signatureText, int algorithm);

// Envelope texts: sealed for recipient, opened with key (the private key of cert).
bool SealEnvelope(const CertificateData *recipient, std::string_view plain, std::string *envelopeText);
bool OpenEnvelope(const KeyData *key, const CertificateData *cert, std::string_view envelopeText, std::string *plain);

}  // namespace nvx::refca::backend

#endif  // NVX_PEERS_SUPPLIER_BACKEND_H
