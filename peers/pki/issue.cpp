/*
 * Generates key pairs and builds signed X.509 v3 certificates for them, either self-signed or
 * issued by a given authority. IssueCertificate fills in the names, validity and public key, then
 * the extensions that depend on them, and signs last because the signature covers everything
 * before it. Each step runs only if the earlier ones succeeded, so a single flag carries a failure
 * to the end and the caller gets null. A null key from GenerateKey may be passed straight on,
 * since it also ends in null.
 */
#include "issue.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace nvx::pki {
namespace {

// value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores a
// copy, so the extension made here is freed in either case.
bool AddExtension(X509 *cert, X509V3_CTX *ctx, int nid, const char *value) {
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// With no constraint on the top bit the number lies between 0 and 2^63 - 1. A serial must be
// positive, so a draw of 0 becomes 1.
bool SetRandomSerial(X509 *cert) {
  BIGNUM *serial = BN_new();
  bool ok = serial != nullptr && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1;
  if (ok && BN_is_zero(serial)) ok = BN_one(serial) == 1;
  ok = ok && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  BN_free(serial);
  return ok;
}

}  // namespace

PrivateKey GenerateKey(KeyKind kind) {
  // The key size is read from a variable argument list as a size_t, so the type must be spelled
  // out; a plain int there would be undefined behaviour.
  if (kind == KeyKind::kRsa2048) return PrivateKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  return PrivateKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

Certificate IssueCertificate(EVP_PKEY *key, const Subject &subject, EVP_PKEY *issuerKey, X509 *issuer) {
  if (key == nullptr) return nullptr;
  // Without an issuer the certificate is signed with its own key, whatever issuerKey was passed.
  if (issuer == nullptr) issuerKey = key;
  Certificate cert(X509_new());
  X509_NAME *name = cert == nullptr ? nullptr : X509_get_subject_name(cert.get());
  // Version 2 is the encoding of X.509 v3, which extensions require. name points into the
  // certificate, so entries added to it take effect directly; they must be complete before a
  // self-signed certificate copies them as its issuer name.
  bool ok = name != nullptr && X509_set_version(cert.get(), 2) == 1 && SetRandomSerial(cert.get()) &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), subject.notBeforeOffset) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), subject.notAfterOffset) != nullptr &&
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char *>("qvNorvessa reference PKI"), -1, -1,
                                       0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(subject.commonName.c_str()), -1, -1,
                                       0) == 1 &&
            X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1 &&
            X509_set_pubkey(cert.get(), key) == 1;
  if (ok) {
    X509V3_CTX ctx;
    // The context starts uninitialised; this marks it as having no configuration database to look
    // values up in.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    const bool rsa = EVP_PKEY_is_a(key, "RSA") == 1;
    // An RSA key can encipher a session key, while an EC key can only agree on one, so the usage
    // follows the key type.
    const char *usage = subject.role == Role::kCa ? "critical,keyCertSign,cRLSign"
                        : rsa                    ? "critical,digitalSignature,keyEncipherment"
                                                 : "critical,digitalSignature,keyAgreement";
    // The subject key identifier is a hash of the public key, which must be set by now. An issued
    // certificate's authority key identifier is taken from the issuer's own identifier, and
    // "always" makes a missing one an error. The CA gets neither that extension nor an extended
    // key usage.
    ok = AddExtension(cert.get(), &ctx, NID_basic_constraints,
                      subject.role == Role::kCa ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
         AddExtension(cert.get(), &ctx, NID_key_usage, usage) &&
         AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") &&
         (subject.role == Role::kCa ||
          (AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always") &&
           AddExtension(cert.get(), &ctx, NID_ext_key_usage,
                        subject.role == Role::kServer ? "serverAuth" : "clientAuth")));
  }
  ok = ok && X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0;
  // Leaves OpenSSL's error queue for this thread empty, so that old entries are not mistaken for a
  // later call's failure.
  ERR_clear_error();
  return ok ? std::move(cert) : nullptr;
}

}  // namespace nvx::pki
