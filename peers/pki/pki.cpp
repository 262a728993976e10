#include "pki.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <vector>

#include "base64.h"

namespace nvx::pki {
namespace {

struct BioFree {
  void operator()(BIO *bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The BIO reads the caller's bytes in place without copying them, so they must outlive it. A view
// with a null data pointer gives a null Bio, which the callers test for.
Bio ReadBio(std::string_view bytes) { return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))); }

// The pointer obtained here belongs to the BIO, so the text is copied out before the BIO is freed.
std::string BioText(BIO *bio) {
  char *data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Leaves no error behind for the next caller to misread.
struct ErrorsCleared {
  ~ErrorsCleared() { ERR_clear_error(); }
};

// Passing a null output pointer makes i2d_X509 allocate the buffer itself, which is why it must be
// released with OPENSSL_free after the copy.
std::string Der(X509 *cert) {
  unsigned char *der = nullptr;
  const int n = i2d_X509(cert, &der);
  if (n <= 0) return std::string();
  std::string bytes(reinterpret_cast<char *>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return bytes;
}

// High nibble first: 0xA5 gives index 10, 'A', then index 5, '5'.
std::string Hex(const unsigned char *bytes, unsigned n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned i = 0; i < n; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

}  // namespace

// --- Small helpers ----------------------------------------------------------------------------------------

std::string Base64(std::string_view bytes) { return crypto::Base64Text(bytes); }

bool FromBase64(std::string_view text, std::string *bytes) { return crypto::FromBase64Text(text, bytes); }

// A count of zero gives the same empty string as a failure, so a caller that tests for empty must
// ask for at least one byte.
std::string RandomBytes(int count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1) return std::string();
  return bytes;
}

// --- Certificate texts -------------------------------------------------------------------------------------

std::string CertificateText(X509 *cert) {
  const std::string der = cert == nullptr ? std::string() : Der(cert);
  return der.empty() ? std::string() : Base64(der);
}

Certificate ParseCertificateText(std::string_view text) {
  ErrorsCleared cleared;
  std::string der;
  if (text.empty() || !FromBase64(text, &der)) return nullptr;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
  Certificate cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves p past what it parsed. Unless p stops exactly at the end, bytes follow the
  // certificate, and the text is refused so that one certificate has one accepted text.
  if (cert == nullptr || p != reinterpret_cast<const unsigned char *>(der.data()) + der.size()) return nullptr;
  return cert;
}

std::string CertificatePem(X509 *cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || cert == nullptr || PEM_write_bio_X509(bio.get(), cert) != 1) return std::string();
  return BioText(bio.get());
}

Certificate ParseCertificatePem(std::string_view pem) {
  ErrorsCleared cleared;
  Bio bio = ReadBio(pem);
  if (bio == nullptr) return nullptr;
  // Takes the first certificate in the text; later PEM blocks are not looked at.
  return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// --- Identity texts ----------------------------------------------------------------------------------------

std::string CertificateFingerprint(X509 *cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (cert == nullptr || X509_digest(cert, EVP_sha256(), digest, &n) != 1) return std::string();
  return Hex(digest, n);
}

std::string CertificateSerial(X509 *cert) {
  if (cert == nullptr) return std::string();
  // Yields a newly allocated number, and BN_bn2dec a newly allocated string; each is freed as soon
  // as it has been used. A serial of hex 0A reads "10".
  BIGNUM *serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (serial == nullptr) return std::string();
  char *text = BN_bn2dec(serial);
  BN_free(serial);
  if (text == nullptr) return std::string();
  std::string result(text);
  OPENSSL_free(text);
  return result;
}

std::string CertificateDetail(X509 *cert) {
  if (cert == nullptr) return std::string();
  std::string cn;
  X509_NAME *subject = X509_get_subject_name(cert);
  // Starting from -1 searches from the first entry, so a subject with several common names yields
  // the first. With none, index is negative and the result ends in "CN=".
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index >= 0) {
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    const unsigned char *bytes = ASN1_STRING_get0_data(value);
    for (int i = 0; i < ASN1_STRING_length(value); ++i) {
      const unsigned char c = bytes[i];
      // Works on the raw bytes of the stored string, not on characters: in UTF-8, "é|1" is C3 A9
      // 7C 31 and becomes "___1". Replacing the separators keeps a name from adding fields to the
      // text it is put into.
      const bool plain = c >= 0x20 && c < 0x7f && c != '|' && c != '#' && c != ',' && c != ';';
      cn += plain ? static_cast<char>(c) : '_';
    }
  }
  return "SN=" + CertificateSerial(cert) + ";CN=" + cn;
}

// --- Chains ------------------------------------------------------------------------------------------------

ChainCheck CheckIssuedBy(X509 *cert, X509 *ca, std::time_t now) {
  ErrorsCleared cleared;
  // X509_check_ca gives nonzero for a certificate that may act as a CA, so only end-entity
  // certificates go on to the chain check.
  if (cert == nullptr || ca == nullptr || X509_check_ca(cert) != 0) return ChainCheck::kNotIssued;
  X509_STORE *store = X509_STORE_new();
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  ChainCheck result = ChainCheck::kNotIssued;
  // The store holds ca as its only certificate, and no untrusted ones are passed, so a chain
  // through an intermediate is not found. The store takes its own reference; ca stays the
  // caller's.
  if (store != nullptr && ctx != nullptr && X509_STORE_add_cert(store, ca) == 1 &&
      X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1) {
    // Has to follow the init, which sets up the parameters this changes. Validity is then judged
    // at now instead of the system clock.
    X509_STORE_CTX_set_time(ctx, 0, now);
    if (X509_verify_cert(ctx) == 1) {
      result = ChainCheck::kValid;
    } else {
      // Only the two validity errors get their own result; any other error leaves kNotIssued.
      const int error = X509_STORE_CTX_get_error(ctx);
      if (error == X509_V_ERR_CERT_HAS_EXPIRED) result = ChainCheck::kExpired;
      if (error == X509_V_ERR_CERT_NOT_YET_VALID) result = ChainCheck::kNotYetValid;
    }
  }
  // The context refers to the store, so it goes first. Both calls accept null, which covers a
  // failed allocation above.
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return result;
}

// --- Private keys ------------------------------------------------------------------------------------------

std::string EncryptedKeyPem(EVP_PKEY *key, std::string_view password) {
  ErrorsCleared cleared;
  if (key == nullptr || password.empty()) return std::string();
  Bio bio(BIO_new(BIO_s_mem()));
  std::string pass(password);
  const bool ok = bio != nullptr && PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), pass.data(),
                                                                   static_cast<int>(pass.size()), nullptr,
                                                                   nullptr) == 1;
  // Runs on success and failure alike, because releasing the string would not erase the password
  // copy. The caller's own password is left as it is.
  OPENSSL_cleanse(pass.data(), pass.size());
  return ok ? BioText(bio.get()) : std::string();
}

KeyOpen OpenEncryptedKeyPem(std::string_view pem, std::string_view password, PrivateKey *key) {
  ErrorsCleared cleared;
  key->reset();
  Bio bio = ReadBio(pem);
  if (bio == nullptr) return KeyOpen::kMalformed;
  // Reads only the encrypted wrapper and needs no password, which lets a damaged text be told
  // apart from a password that does not fit.
  X509_SIG *sealed = PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr);
  if (sealed == nullptr) return KeyOpen::kMalformed;
  PKCS8_PRIV_KEY_INFO *info = PKCS8_decrypt(sealed, password.data(), static_cast<int>(password.size()));
  X509_SIG_free(sealed);
  // The wrapper has already parsed, so a failure to decrypt is put down to the password. *key was
  // reset at the start and stays null.
  if (info == nullptr) return KeyOpen::kWrongPassword;
  key->reset(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);  // clears the plain key bytes
  return *key != nullptr ? KeyOpen::kOpened : KeyOpen::kMalformed;
}

// A null cipher makes OpenSSL write the key unencrypted, so the returned string holds the private
// key in the clear.
std::string PlainKeyPem(EVP_PKEY *key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || key == nullptr ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::string();
  }
  return BioText(bio.get());
}

PrivateKey ParsePlainKeyPem(std::string_view pem) {
  ErrorsCleared cleared;
  Bio bio = ReadBio(pem);
  if (bio == nullptr) return nullptr;
  // An encrypted key would ask for a password: the empty callback result refuses it.
  pem_password_cb *none = [](char *, int, int, void *) { return 0; };
  // A null callback would select OpenSSL's default one, which prompts on the terminal and would
  // block the program.
  return PrivateKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, none, nullptr));
}

bool KeyMatchesCertificate(EVP_PKEY *key, X509 *cert) {
  ErrorsCleared cleared;
  // Compares the public parts of the two; no trial signature is made.
  return key != nullptr && cert != nullptr && X509_check_private_key(cert, key) == 1;
}

// --- Signatures --------------------------------------------------------------------------------------------

bool SignText(EVP_PKEY *key, std::string_view data, std::string *signatureText) {
  ErrorsCleared cleared;
  signatureText->clear();
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  size_t n = 0;
  std::vector<unsigned char> signature;
  bool ok = ctx != nullptr && key != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1;
  if (ok) {
    // The first call, with a null buffer, only reports the maximum size; this one signs and sets n
    // to the real length. A DER-encoded ECDSA signature varies: for P-256 the maximum is 72 bytes,
    // but 70 or 71 are common. The text is therefore built from n, not from the vector's size.
    signature.resize(n);
    ok = EVP_DigestSign(ctx, signature.data(), &n, reinterpret_cast<const unsigned char *>(data.data()),
                        data.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return false;
  *signatureText = Base64(std::string_view(reinterpret_cast<char *>(signature.data()), n));
  return !signatureText->empty();
}

bool VerifyText(X509 *cert, std::string_view data, std::string_view signatureText, int algorithm) {
  ErrorsCleared cleared;
  std::string signature;
  if (cert == nullptr || algorithm != kAlgorithmSha256 || signatureText.empty() ||
      !FromBase64(signatureText, &signature)) {
    return false;
  }
  // A borrowed pointer owned by cert, so it is not freed here.
  EVP_PKEY *key = X509_get0_pubkey(cert);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // The verify call gives 1 only for a matching signature, and zero or a negative value otherwise.
  // Comparing with 1 keeps an error from counting as true.
  const bool ok = ctx != nullptr && key != nullptr &&
                  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// --- The proof for the key text ----------------------------------------------------------------------------

bool ChallengeFromText(std::string_view field16, std::string *challenge) {
  std::string bytes;
  // Length is checked before the cut at the first zero byte: 41 42 43 00 44 00 00 00 passes and
  // gives "ABC". Eight nonzero bytes are kept whole, and a leading zero gives an empty challenge
  // that still counts as success.
  if (!FromBase64(field16, &bytes) || bytes.size() != 8) return false;
  *challenge = bytes.substr(0, bytes.find('\0'));
  return true;
}

std::string EncipherForKeyTextWithIv(std::string_view plain, std::string_view keyText, std::string_view iv) {
  ErrorsCleared cleared;
  if (iv.size() != kProofIvSize) return std::string();
  unsigned char key[32];
  unsigned keySize = 0;
  // The digest turns a key text of any length into the 32 bytes that AES-256 needs.
  if (EVP_Digest(keyText.data(), keyText.size(), key, &keySize, EVP_sha256(), nullptr) != 1) return std::string();
  // Padding adds 1 to 16 bytes, so 16 spare bytes suffice. An 8-byte plain text gives n = 0 and
  // tail = 16, making 32 bytes with the IV, which stands in front for the receiver to read.
  std::vector<unsigned char> out(iv.size() + plain.size() + 16);
  std::copy(iv.begin(), iv.end(), out.begin());
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int tail = 0;
  const bool ok = ctx != nullptr &&
                  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key,
                                     reinterpret_cast<const unsigned char *>(iv.data())) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data() + iv.size(), &n,
                                    reinterpret_cast<const unsigned char *>(plain.data()),
                                    static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + iv.size() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // The derived key is wiped before the result is examined, so the failure path clears it too.
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return std::string();
  return Base64(std::string_view(reinterpret_cast<char *>(out.data()), iv.size() + static_cast<size_t>(n + tail)));
}

std::string EncipherForKeyText(std::string_view plain, std::string_view keyText) {
  // A fresh IV for each call makes equal inputs give different texts. An empty one means the
  // generator failed, and nothing is enciphered.
  const std::string iv = RandomBytes(kProofIvSize);
  return iv.empty() ? std::string() : EncipherForKeyTextWithIv(plain, keyText, iv);
}

}  // namespace nvx::pki
