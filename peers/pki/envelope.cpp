// Digital envelopes: CMS EnvelopedData (RFC 5652) with one KeyAgreeRecipientInfo (RFC 5753) for a P-256
// key, made and read from its primitives, since OpenSSL's CMS_encrypt and CMS_decrypt set up every
// structure anew and check the peer's key in full at each call; RSA keys and every other form go to
// OpenSSL's CMS. The form made is the one OpenSSL's CMS makes for an EC recipient named by issuer and
// serial: dhSinglePass-stdDH-sha1kdf-scheme, id-aes256-wrap, AES-256-CBC content, no UKM.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <cstring>

#include "pki.h"

namespace nvx::pki {

struct EnvelopeRecipient {
  Certificate cert;             // the caller's certificate, one more reference
  EVP_PKEY *key = nullptr;      // cert's public key, owned by cert
  bool fromPrimitives = false;  // a P-256 key whose envelopes are made here; otherwise OpenSSL's CMS
  std::string identifier;       // the issuerAndSerialNumber of cert, DER
};

void EnvelopeRecipientFree::operator()(EnvelopeRecipient *recipient) const { delete recipient; }

namespace {

constexpr size_t kAesKeySize = 32;
constexpr size_t kBlockSize = 16;
constexpr size_t kWrappedKeySize = kAesKeySize + 8;
constexpr size_t kPointSize = 65;  // an uncompressed P-256 point
constexpr char kCurve[] = "prime256v1";
constexpr size_t kMaxCipherInput = 1 << 24;  // far beyond any envelope of a login, far below INT_MAX

struct ErrorsCleared {
  ~ErrorsCleared() { ERR_clear_error(); }
};

struct KeyContextFree {
  void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;
using KeyHandle = std::unique_ptr<EVP_PKEY, PrivateKeyFree>;  // a public or a private key
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Key bytes on the stack, cleared when they go.
template <size_t N>
struct Secret {
  unsigned char bytes[N];
  ~Secret() { OPENSSL_cleanse(bytes, N); }
};

std::string_view View(const unsigned char *bytes, size_t n) {
  return std::string_view(reinterpret_cast<const char *>(bytes), n);
}
const unsigned char *Bytes(std::string_view view) { return reinterpret_cast<const unsigned char *>(view.data()); }

// --- DER by OpenSSL's own encoder and decoder --------------------------------------------------------------

std::string Element(int tag, int xclass, bool constructed, std::string_view content) {
  const int size = ASN1_object_size(constructed ? 1 : 0, static_cast<int>(content.size()), tag);
  if (size <= 0) return std::string();
  std::string der(static_cast<size_t>(size), '\0');
  unsigned char *p = reinterpret_cast<unsigned char *>(der.data());
  ASN1_put_object(&p, constructed ? 1 : 0, static_cast<int>(content.size()), tag, xclass);
  std::memcpy(p, content.data(), content.size());
  return der;
}
std::string Sequence(std::string_view content) { return Element(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, true, content); }
std::string Tagged(int n, std::string_view content) { return Element(n, V_ASN1_CONTEXT_SPECIFIC, true, content); }
std::string Octets(std::string_view content) { return Element(V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL, false, content); }
std::string SmallInteger(char value) { return Element(V_ASN1_INTEGER, V_ASN1_UNIVERSAL, false, std::string(1, value)); }
std::string Oid(int nid) {
  unsigned char *der = nullptr;
  const int n = i2d_ASN1_OBJECT(OBJ_nid2obj(nid), &der);
  if (n <= 0) return std::string();
  std::string bytes(reinterpret_cast<char *>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return bytes;
}

// The parts of every envelope that never change, encoded once.
struct FixedParts {
  std::string envelopedData = Oid(NID_pkcs7_enveloped);
  std::string data = Oid(NID_pkcs7_data);
  std::string ecPublicKey = Sequence(Oid(NID_X9_62_id_ecPublicKey));
  std::string aesWrap = Sequence(Oid(NID_id_aes256_wrap));
  std::string sha1Kdf = Oid(NID_dhSinglePass_stdDH_sha1kdf_scheme);
  std::string keyAgreement = Sequence(sha1Kdf + aesWrap);
  std::string aesCbc = Oid(NID_aes_256_cbc);
  // ECC-CMS-SharedInfo of the KDF: the wrap algorithm and the key's size (256 bits), no UKM.
  std::string sharedInfo = Sequence(aesWrap + Tagged(2, Octets(std::string("\x00\x00\x01\x00", 4))));
  // The algorithms, fetched once rather than at every call.
  EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_CIPHER *cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER *wrap = EVP_CIPHER_fetch(nullptr, "AES-256-WRAP", nullptr);
  bool ok = !envelopedData.empty() && !keyAgreement.empty() && !sharedInfo.empty() && sha1 != nullptr && cbc != nullptr && wrap != nullptr;

  FixedParts() = default;
  FixedParts(const FixedParts &) = delete;
  FixedParts &operator=(const FixedParts &) = delete;
  ~FixedParts() {
    EVP_MD_free(sha1);
    EVP_CIPHER_free(cbc);
    EVP_CIPHER_free(wrap);
  }
};
const FixedParts &Fixed() {
  static const FixedParts parts;
  return parts;
}

// The elements of a DER text one after the other (definite lengths only).
class DerReader {
 public:
  DerReader() = default;
  explicit DerReader(std::string_view bytes) : rest_(bytes) {}
  bool AtEnd() const { return rest_.empty(); }
  bool Next(int xclass, int tag, bool constructed) const {
    DerReader copy = *this;
    return copy.Read(xclass, tag, constructed, nullptr);
  }
  // Reads the next element when it has this class, tag number and form: its content, and its whole
  // encoding when whole is not null. False (nothing consumed) otherwise.
  bool Read(int xclass, int tag, bool constructed, std::string_view *content, std::string_view *whole = nullptr) {
    const unsigned char *start = Bytes(rest_);
    const unsigned char *p = start;
    long length = 0;
    int gotTag = 0;
    int gotClass = 0;
    const int form = ASN1_get_object(&p, &length, &gotTag, &gotClass, static_cast<long>(rest_.size()));
    if ((form & 0x80) != 0 || form == 0x21 || gotTag != tag || gotClass != xclass ||
        ((form & V_ASN1_CONSTRUCTED) != 0) != constructed) {
      return false;
    }
    const size_t header = static_cast<size_t>(p - start);
    if (length < 0 || static_cast<size_t>(length) > rest_.size() - header) return false;
    if (content != nullptr) *content = rest_.substr(header, static_cast<size_t>(length));
    if (whole != nullptr) *whole = rest_.substr(0, header + static_cast<size_t>(length));
    rest_.remove_prefix(header + static_cast<size_t>(length));
    return true;
  }
  bool Enter(int xclass, int tag, DerReader *inner, std::string_view *whole = nullptr) {
    std::string_view content;
    if (!Read(xclass, tag, true, &content, whole)) return false;
    *inner = DerReader(content);
    return true;
  }
  bool EnterSequence(DerReader *inner, std::string_view *whole = nullptr) {
    return Enter(V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, inner, whole);
  }
  bool ReadWhole(int tag, std::string_view *whole) {
    std::string_view content;
    return Read(V_ASN1_UNIVERSAL, tag, false, &content, whole);
  }
  // Passes over one element of any kind.
  bool Skip() {
    const unsigned char *p = Bytes(rest_);
    long length = 0;
    int tag = 0;
    int xclass = 0;
    const int form = ASN1_get_object(&p, &length, &tag, &xclass, static_cast<long>(rest_.size()));
    if ((form & 0x80) != 0 || form == 0x21) return false;
    return Read(xclass, tag, (form & V_ASN1_CONSTRUCTED) != 0, nullptr);
  }

 private:
  std::string_view rest_;
};

// --- The primitives ----------------------------------------------------------------------------------------

bool IsP256(EVP_PKEY *key) {
  char group[32];
  size_t n = 0;
  return key != nullptr && EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_group_name(key, group, sizeof group, &n) == 1 &&
         std::strcmp(group, kCurve) == 0;
}

// The shared x coordinate of ECDH between key (private) and peer, whose key has been checked.
bool SharedSecret(EVP_PKEY *key, EVP_PKEY *peer, Secret<32> *shared) {
  KeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t n = sizeof shared->bytes;
  return ctx != nullptr && EVP_PKEY_derive_init(ctx.get()) == 1 &&
         EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 0) == 1 && EVP_PKEY_derive(ctx.get(), shared->bytes, &n) == 1 &&
         n == sizeof shared->bytes;
}

// The key-encryption key: the X9.63 KDF with SHA-1 over the shared secret and ECC-CMS-SharedInfo.
bool KeyEncryptionKey(const Secret<32> &shared, Secret<kAesKeySize> *kek) {
  const FixedParts &fixed = Fixed();
  const std::string &info = fixed.sharedInfo;
  Secret<40> digests;  // two SHA-1 blocks
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr;
  for (unsigned char counter = 1; ok && counter <= 2; ++counter) {
    const unsigned char count[4] = {0, 0, 0, counter};
    ok = EVP_DigestInit_ex2(ctx, fixed.sha1, nullptr) == 1 &&
         EVP_DigestUpdate(ctx, shared.bytes, sizeof shared.bytes) == 1 &&
         EVP_DigestUpdate(ctx, count, sizeof count) == 1 && EVP_DigestUpdate(ctx, info.data(), info.size()) == 1 &&
         EVP_DigestFinal_ex(ctx, digests.bytes + 20 * (counter - 1), nullptr) == 1;
  }
  EVP_MD_CTX_free(ctx);
  if (ok) std::memcpy(kek->bytes, digests.bytes, kAesKeySize);
  return ok;
}

// One pass of a cipher over in; out gets the result.
bool Cipher(const EVP_CIPHER *cipher, bool encrypt, const unsigned char *key, const unsigned char *iv,
            std::string_view in, std::string *out) {
  if (in.size() > kMaxCipherInput) return false;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (ctx != nullptr) EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  out->assign(in.size() + 2 * kBlockSize, '\0');
  unsigned char *o = reinterpret_cast<unsigned char *>(out->data());
  int n = 0;
  int tail = 0;
  const bool ok = ctx != nullptr && EVP_CipherInit_ex2(ctx.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CipherUpdate(ctx.get(), o, &n, Bytes(in), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), o + n, &tail) == 1;
  if (!ok) {
    OPENSSL_cleanse(out->data(), out->size());
    out->clear();
    return false;
  }
  out->resize(static_cast<size_t>(n + tail));
  return true;
}

// issuerAndSerialNumber of cert, DER.
std::string Identifier(X509 *cert) {
  unsigned char *name = nullptr;
  unsigned char *serial = nullptr;
  const int nameSize = i2d_X509_NAME(X509_get_issuer_name(cert), &name);
  const int serialSize = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &serial);
  std::string id;
  if (nameSize > 0 && serialSize > 0) {
    id = Sequence(std::string(reinterpret_cast<char *>(name), static_cast<size_t>(nameSize)) +
                  std::string(reinterpret_cast<char *>(serial), static_cast<size_t>(serialSize)));
  }
  OPENSSL_free(name);
  OPENSSL_free(serial);
  return id;
}

// The public key of an uncompressed point on the curve of like (a public key on it), checked to lie on the
// curve: with cofactor 1, as P-256 has, that is the whole check (no point of small order exists). A copy of
// like takes the point, since a key made from parameters builds its curve anew.
KeyHandle PeerKey(EVP_PKEY *like, std::string_view point) {
  if (point.size() != kPointSize || point[0] != 4) return nullptr;
  KeyHandle peer(EVP_PKEY_dup(like));
  if (peer == nullptr || EVP_PKEY_set1_encoded_public_key(peer.get(), Bytes(point), point.size()) != 1) return nullptr;
  KeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, peer.get(), nullptr));
  if (check == nullptr || EVP_PKEY_public_check_quick(check.get()) != 1) return nullptr;
  return peer;
}

// --- Sealing -----------------------------------------------------------------------------------------------

bool SealFromPrimitives(const EnvelopeRecipient &recipient, std::string_view plain, std::string *der) {
  const FixedParts &fixed = Fixed();
  // A fresh key on the recipient's curve, and the secret it shares with the recipient.
  KeyContext generate(EVP_PKEY_CTX_new_from_pkey(nullptr, recipient.key, nullptr));
  EVP_PKEY *fresh = nullptr;
  if (generate == nullptr || EVP_PKEY_keygen_init(generate.get()) != 1 ||
      EVP_PKEY_keygen(generate.get(), &fresh) != 1) {
    return false;
  }
  KeyHandle ephemeral(fresh);
  unsigned char point[kPointSize];
  size_t pointSize = 0;
  Secret<32> shared;
  Secret<kAesKeySize> kek;
  Secret<kAesKeySize> contentKey;
  unsigned char iv[kBlockSize];
  if (EVP_PKEY_get_octet_string_param(fresh, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointSize) != 1 ||
      pointSize != kPointSize || point[0] != 4 || !SharedSecret(fresh, recipient.key, &shared) ||
      !KeyEncryptionKey(shared, &kek) ||
      RAND_priv_bytes(contentKey.bytes, sizeof contentKey.bytes) != 1 || RAND_bytes(iv, sizeof iv) != 1) {
    return false;
  }
  ephemeral.reset();
  std::string wrapped;
  std::string sealed;
  if (!Cipher(fixed.wrap, true, kek.bytes, nullptr, View(contentKey.bytes, kAesKeySize), &wrapped) ||
      wrapped.size() != kWrappedKeySize || !Cipher(fixed.cbc, true, contentKey.bytes, iv, plain, &sealed)) {
    return false;
  }
  const std::string originator =
      Tagged(0, Tagged(1, fixed.ecPublicKey + Element(V_ASN1_BIT_STRING, V_ASN1_UNIVERSAL, false,
                                                      std::string(1, '\0') + std::string(View(point, kPointSize)))));
  const std::string keyAgreement = SmallInteger(3) + originator + fixed.keyAgreement +
                                   Sequence(Sequence(recipient.identifier + Octets(wrapped)));
  const std::string content =
      Sequence(fixed.data + Sequence(fixed.aesCbc + Octets(View(iv, sizeof iv))) +
               Element(0, V_ASN1_CONTEXT_SPECIFIC, false, sealed));
  const std::string enveloped =
      SmallInteger(2) + Element(V_ASN1_SET, V_ASN1_UNIVERSAL, true, Tagged(1, keyAgreement)) + content;
  *der = Sequence(fixed.envelopedData + Tagged(0, Sequence(enveloped)));
  return true;
}

bool SealByCms(X509 *recipient, std::string_view plain, std::string *der) {
  STACK_OF(X509) *recipients = sk_X509_new_null();
  BIO *in = BIO_new_mem_buf(plain.data(), static_cast<int>(plain.size()));
  CMS_ContentInfo *cms = nullptr;
  if (recipients != nullptr && in != nullptr && sk_X509_push(recipients, recipient) > 0) {
    cms = CMS_encrypt(recipients, in, EVP_aes_256_cbc(), CMS_BINARY);
  }
  sk_X509_free(recipients);  // the certificate stays the caller's
  BIO_free(in);
  if (cms == nullptr) return false;
  unsigned char *bytes = nullptr;
  const int n = i2d_CMS_ContentInfo(cms, &bytes);
  CMS_ContentInfo_free(cms);
  if (n <= 0) return false;
  der->assign(reinterpret_cast<char *>(bytes), static_cast<size_t>(n));
  OPENSSL_free(bytes);
  return true;
}

// --- Opening -----------------------------------------------------------------------------------------------

enum class Opened { kOpened, kFailed, kNotThisForm };

struct KeyAgreement {
  std::string_view point;    // the originator's, uncompressed
  std::string_view wrapped;  // the content key for our identifier
};

// One KeyAgreeRecipientInfo's content: true when it is the form read here (without UKM, which OpenSSL's
// CMS reads) and names identifier.
bool ReadKeyAgreement(DerReader kari, const std::string &identifier, KeyAgreement *found) {
  const FixedParts &fixed = Fixed();
  std::string_view version, algorithm, bits, oid, wrap;
  DerReader originator, originatorKey, scheme, recipients, recipient;
  if (!kari.Read(V_ASN1_UNIVERSAL, V_ASN1_INTEGER, false, &version) || version != std::string_view("\x03", 1) ||
      !kari.Enter(V_ASN1_CONTEXT_SPECIFIC, 0, &originator) ||
      !originator.Enter(V_ASN1_CONTEXT_SPECIFIC, 1, &originatorKey) || !originator.AtEnd() ||
      !originatorKey.Read(V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, nullptr, &algorithm) ||
      algorithm != fixed.ecPublicKey || !originatorKey.Read(V_ASN1_UNIVERSAL, V_ASN1_BIT_STRING, false, &bits) ||
      !originatorKey.AtEnd() || bits.size() != kPointSize + 1 || bits[0] != 0) {
    return false;
  }
  found->point = bits.substr(1);
  if (!kari.EnterSequence(&scheme) || !scheme.ReadWhole(V_ASN1_OBJECT, &oid) || oid != fixed.sha1Kdf ||
      !scheme.Read(V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, nullptr, &wrap) || wrap != fixed.aesWrap ||
      !scheme.AtEnd() || !kari.EnterSequence(&recipients) || !kari.AtEnd()) {
    return false;
  }
  while (recipients.EnterSequence(&recipient)) {
    std::string_view rid;
    if (recipient.Read(V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, nullptr, &rid) && rid == identifier &&
        recipient.Read(V_ASN1_UNIVERSAL, V_ASN1_OCTET_STRING, false, &found->wrapped) && recipient.AtEnd()) {
      return true;
    }
  }
  return false;
}

Opened OpenFromPrimitives(EVP_PKEY *key, X509 *cert, std::string_view der, std::string *plain) {
  const FixedParts &fixed = Fixed();
  DerReader whole(der), info, explicitContent, enveloped, recipients, contentInfo, algorithm;
  std::string_view oid, version, iv, sealed;
  if (!whole.EnterSequence(&info) || !whole.AtEnd() || !info.ReadWhole(V_ASN1_OBJECT, &oid) ||
      oid != fixed.envelopedData || !info.Enter(V_ASN1_CONTEXT_SPECIFIC, 0, &explicitContent) || !info.AtEnd() ||
      !explicitContent.EnterSequence(&enveloped) || !explicitContent.AtEnd() ||
      !enveloped.Read(V_ASN1_UNIVERSAL, V_ASN1_INTEGER, false, &version)) {
    return Opened::kNotThisForm;
  }
  if (enveloped.Next(V_ASN1_CONTEXT_SPECIFIC, 0, true) && !enveloped.Skip()) return Opened::kNotThisForm;
  if (!enveloped.Enter(V_ASN1_UNIVERSAL, V_ASN1_SET, &recipients)) return Opened::kNotThisForm;
  const std::string identifier = Identifier(cert);
  KeyAgreement agreement;
  bool found = false;
  while (!found && !recipients.AtEnd()) {
    DerReader kari;
    if (recipients.Enter(V_ASN1_CONTEXT_SPECIFIC, 1, &kari)) {
      found = ReadKeyAgreement(kari, identifier, &agreement);
    } else if (!recipients.Skip()) {
      return Opened::kNotThisForm;
    }
  }
  if (!found || identifier.empty() || !enveloped.EnterSequence(&contentInfo) ||
      !contentInfo.ReadWhole(V_ASN1_OBJECT, &oid) || oid != fixed.data || !contentInfo.EnterSequence(&algorithm) ||
      !algorithm.ReadWhole(V_ASN1_OBJECT, &oid) || oid != fixed.aesCbc ||
      !algorithm.Read(V_ASN1_UNIVERSAL, V_ASN1_OCTET_STRING, false, &iv) || !algorithm.AtEnd() ||
      iv.size() != kBlockSize || !contentInfo.Read(V_ASN1_CONTEXT_SPECIFIC, 0, false, &sealed) ||
      !contentInfo.AtEnd() || !enveloped.AtEnd()) {
    return Opened::kNotThisForm;
  }
  // The form is this one, for this recipient: from here a failure is the envelope's.
  const KeyHandle peer = PeerKey(X509_get0_pubkey(cert), agreement.point);
  Secret<32> shared;
  Secret<kAesKeySize> kek;
  std::string contentKey;
  const bool ok = peer != nullptr && SharedSecret(key, peer.get(), &shared) &&
                  KeyEncryptionKey(shared, &kek) &&
                  Cipher(fixed.wrap, false, kek.bytes, nullptr, agreement.wrapped, &contentKey) &&
                  contentKey.size() == kAesKeySize &&
                  Cipher(fixed.cbc, false, Bytes(contentKey), Bytes(iv), sealed, plain);
  OPENSSL_cleanse(contentKey.data(), contentKey.size());
  return ok ? Opened::kOpened : Opened::kFailed;
}

bool OpenByCms(EVP_PKEY *key, X509 *cert, std::string_view der, std::string *plain) {
  const unsigned char *p = Bytes(der);
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  if (cms == nullptr) return false;
  BIO *out = BIO_new(BIO_s_mem());
  const bool ok = out != nullptr && OBJ_obj2nid(CMS_get0_type(cms)) == NID_pkcs7_enveloped &&
                  CMS_decrypt(cms, key, cert, nullptr, out, CMS_BINARY) == 1;
  CMS_ContentInfo_free(cms);
  char *data = nullptr;
  const long n = ok ? BIO_get_mem_data(out, &data) : 0;
  if (n > 0) plain->assign(data, static_cast<size_t>(n));
  BIO_free(out);
  return ok;
}

}  // namespace

// --- The interface -----------------------------------------------------------------------------------------

PreparedRecipient PrepareRecipient(X509 *cert) {
  ErrorsCleared cleared;
  if (cert == nullptr || X509_up_ref(cert) != 1) return nullptr;
  PreparedRecipient recipient(new EnvelopeRecipient);
  recipient->cert.reset(cert);
  recipient->key = X509_get0_pubkey(cert);
  if (recipient->key == nullptr) return nullptr;
  if (IsP256(recipient->key) && Fixed().ok) {
    // The whole check of the key (on the curve, of the group's order) that CMS_encrypt makes at every seal.
    KeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, recipient->key, nullptr));
    if (check == nullptr || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    recipient->identifier = Identifier(cert);
    if (recipient->identifier.empty()) return nullptr;
    recipient->fromPrimitives = true;
  }
  return recipient;
}

bool SealEnvelope(EnvelopeRecipient *recipient, std::string_view plain, std::string *envelopeText) {
  ErrorsCleared cleared;
  envelopeText->clear();
  if (recipient == nullptr) return false;
  std::string der;
  const bool ok = recipient->fromPrimitives ? SealFromPrimitives(*recipient, plain, &der)
                                            : SealByCms(recipient->cert.get(), plain, &der);
  if (!ok) return false;
  *envelopeText = Base64(der);
  return !envelopeText->empty();
}

bool SealEnvelope(X509 *recipient, std::string_view plain, std::string *envelopeText) {
  envelopeText->clear();
  const PreparedRecipient prepared = PrepareRecipient(recipient);
  return SealEnvelope(prepared.get(), plain, envelopeText);
}

bool OpenEnvelope(EVP_PKEY *key, X509 *cert, std::string_view envelopeText, std::string *plain) {
  ErrorsCleared cleared;
  plain->clear();
  std::string der;
  if (key == nullptr || cert == nullptr || envelopeText.empty() || !FromBase64(envelopeText, &der)) return false;
  if (IsP256(key) && IsP256(X509_get0_pubkey(cert)) && Fixed().ok) {
    switch (OpenFromPrimitives(key, cert, der, plain)) {
      case Opened::kOpened:
        return true;
      case Opened::kFailed:
        plain->clear();
        return false;
      case Opened::kNotThisForm:
        break;
    }
  }
  return OpenByCms(key, cert, der, plain);
}

}  // namespace nvx::pki
