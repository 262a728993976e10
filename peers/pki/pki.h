// Certificate-side cryptography shared by the reference supplier plug-in (the client) and the login
// server simulator (the server), over OpenSSL's libcrypto, so that both sides make and read the same
// texts: certificate texts, identity texts, signatures, digital envelopes, the proof for the key text,
// and password-protected private keys. README.md in peers/supplier gives the protocol around them.
// Every function reports failure by its result; none throws or prints.
#ifndef NVX_PEERS_PKI_PKI_H
#define NVX_PEERS_PKI_PKI_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace nvx::pki {

struct CertificateFree {
  void operator()(X509 *cert) const { X509_free(cert); }
};
struct PrivateKeyFree {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }  // clears the key material
};
using Certificate = std::unique_ptr<X509, CertificateFree>;
using PrivateKey = std::unique_ptr<EVP_PKEY, PrivateKeyFree>;

// The one signature algorithm number: SHA-256 signed with the certificate's key (ECDSA, DER-encoded, for
// an EC key; PKCS#1 v1.5 for an RSA key). SignData reports it; VerifySignData accepts no other.
constexpr int kAlgorithmSha256 = 1;

// --- Certificate texts ----------------------------------------------------------------------------------

// One line of base64 of the certificate's DER form: what UpTransCertificate gives and what
// DownLoadCertificate takes. Empty on failure.
std::string CertificateText(X509 *cert);
// The certificate of a certificate text; null unless text is canonical base64 of exactly one DER
// certificate.
Certificate ParseCertificateText(std::string_view text);

// PEM form (the files of the plug-in's and the server's folders).
std::string CertificatePem(X509 *cert);
Certificate ParseCertificatePem(std::string_view pem);

// --- Identity texts -------------------------------------------------------------------------------------

// SHA-256 of the DER form as 64 upper-case hex digits: how the server names its certificate in item 0
// of answer field 34, and what CheckServiceCertValid compares (without regard to case).
std::string CertificateFingerprint(X509 *cert);
// The serial number in decimal: the client certificate's number in answer field 35.
std::string CertificateSerial(X509 *cert);
// "SN=<serial in decimal>;CN=<common name>": the customer certificate's details that GetcustCertDetail
// kind 1 gives and the prepare request carries in field 17. Bytes of the common name outside printable
// ASCII, and the separators '|', '#', ',' and ';', read as '_'.
std::string CertificateDetail(X509 *cert);

// --- Chains ---------------------------------------------------------------------------------------------

enum class ChainCheck {
  kValid,        // an end-entity certificate signed by ca, both within their validity at `now`
  kNotIssued,    // not signed by ca, or itself a CA certificate
  kExpired,      // issued by ca but past its validity (or the CA's)
  kNotYetValid,  // issued by ca but before its validity (or the CA's)
};
ChainCheck CheckIssuedBy(X509 *cert, X509 *ca, std::time_t now);

// --- Private keys ---------------------------------------------------------------------------------------

enum class KeyOpen { kOpened, kWrongPassword, kMalformed };

// PKCS#8 EncryptedPrivateKeyInfo in PEM ("ENCRYPTED PRIVATE KEY"), PBES2 with PBKDF2 and AES-256-CBC.
// Empty when password is empty or on failure.
std::string EncryptedKeyPem(EVP_PKEY *key, std::string_view password);
// Opens such a PEM text with password. kWrongPassword when the text is a well-formed encrypted key that
// does not open with it.
KeyOpen OpenEncryptedKeyPem(std::string_view pem, std::string_view password, PrivateKey *key);

// Unencrypted PKCS#8 PEM ("PRIVATE KEY"): the server's and the CA's keys, kept in files of mode 0600.
std::string PlainKeyPem(EVP_PKEY *key);
PrivateKey ParsePlainKeyPem(std::string_view pem);

// True when key is the private key of cert's public key.
bool KeyMatchesCertificate(EVP_PKEY *key, X509 *cert);

// --- Signatures -----------------------------------------------------------------------------------------

// Signs data with kAlgorithmSha256 and gives the signature as one line of base64.
bool SignText(EVP_PKEY *key, std::string_view data, std::string *signatureText);
// Checks a signature text of data made by the key of cert with the given algorithm number.
bool VerifyText(X509 *cert, std::string_view data, std::string_view signatureText, int algorithm);

// --- Digital envelopes ----------------------------------------------------------------------------------

// A CMS EnvelopedData (RFC 5652) of plain for recipient, content enciphered with AES-256-CBC (key
// agreement for an EC key, key transport for an RSA key), DER, as one line of base64. For a P-256 key the
// envelope is made from its primitives (ECDH with a fresh key, the X9.63 SHA-1 KDF, AES-256 key wrap:
// what OpenSSL's CMS makes, byte for byte in form); for other keys by OpenSSL's CMS.
bool SealEnvelope(X509 *recipient, std::string_view plain, std::string *envelopeText);
// Opens an envelope text sealed for cert with its private key key. A P-256 key opens the form above
// from its primitives; every other envelope goes to OpenSSL's CMS.
bool OpenEnvelope(EVP_PKEY *key, X509 *cert, std::string_view envelopeText, std::string *plain);

// A recipient prepared once for many envelopes: its public key checked in full and its identifier
// encoded, so that each seal costs only its own operations. One thread at a time per recipient.
struct EnvelopeRecipient;
struct EnvelopeRecipientFree {
  void operator()(EnvelopeRecipient *recipient) const;
};
using PreparedRecipient = std::unique_ptr<EnvelopeRecipient, EnvelopeRecipientFree>;
// Null when cert is null or its key unusable. The recipient keeps its own reference to cert.
PreparedRecipient PrepareRecipient(X509 *cert);
bool SealEnvelope(EnvelopeRecipient *recipient, std::string_view plain, std::string *envelopeText);

// --- The proof for the key text (a server without certificate) ----------------------------------------

constexpr int kProofIvSize = 16;

// The challenge as the client holds it: request field 16 decoded (eight bytes), cut before its first
// zero byte. False when the text is not canonical base64 of eight bytes.
bool ChallengeFromText(std::string_view field16, std::string *challenge);
// base64 of a random IV followed by AES-256-CBC (PKCS#7 padding) of plain under SHA-256 of keyText:
// what xDecryptData deciphers with keyText. Empty on failure.
std::string EncipherForKeyText(std::string_view plain, std::string_view keyText);
// The same with a given IV (kProofIvSize bytes), for known answers.
std::string EncipherForKeyTextWithIv(std::string_view plain, std::string_view keyText, std::string_view iv);

// --- Small helpers --------------------------------------------------------------------------------------

std::string Base64(std::string_view bytes);
bool FromBase64(std::string_view text, std::string *bytes);  // canonical base64 only
// Random bytes from OpenSSL's generator (seeded by the operating system). Empty on failure.
std::string RandomBytes(int count);

}  // namespace nvx::pki

#endif  // NVX_PEERS_PKI_PKI_H
