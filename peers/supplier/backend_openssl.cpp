// The OpenSSL back end: peers/pki, the library the simulator links, over libcrypto.
#include <mutex>

#include "backend.h"
#include "pki.h"

namespace nvx::refca::backend {

// A time of a certificate as seconds since 1970; false when it does not read.
bool Seconds(const ASN1_TIME *time, std::time_t *seconds) {
  ASN1_TIME *epoch = ASN1_TIME_set(nullptr, 0);
  int days = 0;
  int rest = 0;
  const bool ok = epoch != nullptr && time != nullptr && ASN1_TIME_diff(&days, &rest, epoch, time) == 1;
  ASN1_TIME_free(epoch);
  if (ok) *seconds = static_cast<std::time_t>(days) * 86400 + rest;
  return ok;
}

struct CertificateData {
  explicit CertificateData(pki::Certificate parsed) : cert(std::move(parsed)) {
    timesRead = Seconds(X509_get0_notBefore(cert.get()), &notBefore) &&
                Seconds(X509_get0_notAfter(cert.get()), &notAfter);
  }
  pki::Certificate cert;
  // The validity read once, for the check at every call; when it did not read, X509_cmp_time decides.
  bool timesRead = false;
  std::time_t notBefore = 0;
  std::time_t notAfter = 0;
  // The certificate as an envelope recipient, prepared at its first seal (its key checked in full once)
  // and kept as long as the certificate: the session's server certificate serves every login.
  mutable std::once_flag recipientPrepared;
  mutable pki::PreparedRecipient recipient;
};
struct KeyData {
  pki::PrivateKey key;
};

namespace {

X509 *X(const CertificateData *cert) { return cert == nullptr ? nullptr : cert->cert.get(); }
EVP_PKEY *K(const KeyData *key) { return key == nullptr ? nullptr : key->key.get(); }

Certificate Wrap(pki::Certificate cert) {
  if (cert == nullptr) return nullptr;
  return Certificate(new CertificateData(std::move(cert)));
}

}  // namespace

void Release(CertificateData *cert) { delete cert; }
void Release(KeyData *key) { delete key; }

Certificate ParseCertificatePem(std::string_view pem) { return Wrap(pki::ParseCertificatePem(pem)); }
Certificate ParseCertificateText(std::string_view text) { return Wrap(pki::ParseCertificateText(text)); }
std::string CertificatePem(const CertificateData *cert) { return pki::CertificatePem(X(cert)); }
std::string CertificateText(const CertificateData *cert) { return pki::CertificateText(X(cert)); }
std::string CertificateFingerprint(const CertificateData *cert) { return pki::CertificateFingerprint(X(cert)); }
std::string CertificateDetail(const CertificateData *cert) { return pki::CertificateDetail(X(cert)); }

ChainCheck CheckIssuedBy(const CertificateData *cert, const CertificateData *ca, std::time_t now) {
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

ChainCheck ValidityAt(const CertificateData *cert, const CertificateData *ca, std::time_t now) {
  for (const CertificateData *c : {ca, cert}) {
    X509 *x = X(c);
    if (x == nullptr) return ChainCheck::kNotIssued;
    std::time_t at = now;
    if (c->timesRead ? c->notBefore > now : X509_cmp_time(X509_get0_notBefore(x), &at) >= 0) {
      return ChainCheck::kNotYetValid;
    }
    if (c->timesRead ? c->notAfter <= now : X509_cmp_time(X509_get0_notAfter(x), &at) <= 0) {
      return ChainCheck::kExpired;
    }
  }
  return ChainCheck::kValid;
}

KeyOpen OpenEncryptedKeyPem(std::string_view pem, std::string_view password, PrivateKey *key) {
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
  envelopeText->clear();
  if (recipient == nullptr) return false;
  std::call_once(recipient->recipientPrepared,
                 [recipient] { recipient->recipient = pki::PrepareRecipient(recipient->cert.get()); });
  return pki::SealEnvelope(recipient->recipient.get(), plain, envelopeText);
}

bool OpenEnvelope(const KeyData *key, const CertificateData *cert, std::string_view envelopeText, std::string *plain) {
  return pki::OpenEnvelope(K(key), X(cert), envelopeText, plain);
}

}  // namespace nvx::refca::backend
