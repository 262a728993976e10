// The OpenSSL back end: peers/pki, the library the simulator links, over libcrypto.
#include "backend.h"
#include "pki.h"

namespace nvx::refca::backend {

// Owns one parsed certificate. Callers hold only a pointer to this type, which keeps libcrypto's
// own types inside the back end.
struct CertificateData {
  pki::Certificate cert;
};
struct KeyData {
  pki::PrivateKey key;
};

namespace {

// The result is borrowed: it stays owned by the handle and must not be freed or kept beyond it. A
// null handle becomes a null X509, so every wrapper below can pass its argument on without testing
// it first.
X509 *X(const CertificateData *cert) { return cert == nullptr ? nullptr : cert->cert.get(); }
EVP_PKEY *K(const KeyData *key) { return key == nullptr ? nullptr : key->key.get(); }

// A failed parse must stay a null handle, because callers test the handle alone. Without this
// check they would get a non-null handle with no certificate in it.
Certificate Wrap(pki::Certificate cert) {
  if (cert == nullptr) return nullptr;
  return Certificate(new CertificateData{std::move(cert)});
}

}  // namespace

// Both overloads stand where the structs are complete, so delete also runs the destructor of the
// pki member. Null is accepted and does nothing.
void Release(CertificateData *cert) { delete cert; }
void Release(KeyData *key) { delete key; }

Certificate ParseCertificatePem(std::string_view pem) { return Wrap(pki::ParseCertificatePem(pem)); }
Certificate ParseCertificateText(std::string_view text) { return Wrap(pki::ParseCertificateText(text)); }
std::string CertificatePem(const CertificateData *cert) { return pki::CertificatePem(X(cert)); }
std::string CertificateText(const CertificateData *cert) { return pki::CertificateText(X(cert)); }
std::string CertificateFingerprint(const CertificateData *cert) { return pki::CertificateFingerprint(X(cert)); }
std::string CertificateDetail(const CertificateData *cert) { return pki::CertificateDetail(X(cert)); }

ChainCheck CheckIssuedBy(const CertificateData *cert, const CertificateData *ca, std::time_t now) {
  // The two enums are matched by name, so their numeric values need not agree. A value outside the
  // named cases ends as kNotIssued, the refusing answer.
  switch (pki::CheckIssuedBy(X(cert), X(ca), now)) {
    case pki::ChainCheck::kValid:
      return ChainCheck::kValid;
    case pki::ChainCheck::kExpired:
      return ChainCheck::kExpired;
    case pki::ChainCheck::kNotYetValid:
      return ChainCheck::kNotYetValid;
    case pki::ChainCheck::kNotIssued:
      break;
  }
  return ChainCheck::kNotIssued;
}

// Looks at dates only, so the caller must already know that ca issued cert. The CA goes first:
// when both are out of date, the CA's state is the one returned.
ChainCheck ValidityAt(const CertificateData *cert, const CertificateData *ca, std::time_t now) {
  for (X509 *x : {X(ca), X(cert)}) {
    if (x == nullptr) return ChainCheck::kNotIssued;
    std::time_t at = now;
    // X509_cmp_time gives -1 when the certificate's time is earlier than or equal to now, 1 when
    // it is later and 0 when it cannot be read. A notBefore equal to now therefore passes, a
    // notAfter equal to now has expired, and an unreadable date is refused in both tests.
    if (X509_cmp_time(X509_get0_notBefore(x), &at) >= 0) return ChainCheck::kNotYetValid;
    if (X509_cmp_time(X509_get0_notAfter(x), &at) <= 0) return ChainCheck::kExpired;
  }
  return ChainCheck::kValid;
}

KeyOpen OpenEncryptedKeyPem(std::string_view pem, std::string_view password, PrivateKey *key) {
  // Clearing the output first means that no failure can leave an earlier key in the caller's
  // hands.
  key->reset();
  pki::PrivateKey opened;
  switch (pki::OpenEncryptedKeyPem(pem, password, &opened)) {
    case pki::KeyOpen::kOpened:
      key->reset(new KeyData{std::move(opened)});
      return KeyOpen::kOpened;
    case pki::KeyOpen::kWrongPassword:
      return KeyOpen::kWrongPassword;
    case pki::KeyOpen::kMalformed:
      break;
  }
  return KeyOpen::kMalformed;
}

std::string EncryptedKeyPem(const KeyData *key, std::string_view password) {
  return pki::EncryptedKeyPem(K(key), password);
}

bool KeyMatchesCertificate(const KeyData *key, const CertificateData *cert) {
  return pki::KeyMatchesCertificate(K(key), X(cert));
}

bool SignText(const KeyData *key, std::string_view data, std::string *signatureText) {
  return pki::SignText(K(key), data, signatureText);
}

bool VerifyText(const CertificateData *cert, std::string_view data, std::string_view signatureText, int algorithm) {
  return pki::VerifyText(X(cert), data, signatureText, algorithm);
}

bool SealEnvelope(const CertificateData *recipient, std::string_view plain, std::string *envelopeText) {
  return pki::SealEnvelope(X(recipient), plain, envelopeText);
}

bool OpenEnvelope(const KeyData *key, const CertificateData *cert, std::string_view envelopeText, std::string *plain) {
  return pki::OpenEnvelope(K(key), X(cert), envelopeText, plain);
}

}  // namespace nvx::refca::backend
