// The libgcrypt and libksba back end (the Win32 plug-in): libksba parses certificates and builds DER
// (keys, signatures, envelopes); the strict DER reader (der_reader.h) reads keys, signature values and
// envelopes; libgcrypt does ECDSA and ECDH on P-256, SHA, AES (CBC and key wrap) and PBKDF2; random
// numbers come from the system (system_random.h). EC P-256 keys only, the kind nvx-pki makes. Envelopes are what OpenSSL makes and reads
// by default: key agreement (kari) with dhSinglePass-stdDH-sha1kdf-scheme and id-aes256-wrap, content in
// AES-256-CBC.
#include <gcrypt.h>
#include <ksba.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "backend.h"
#include "base64.h"
#include "der_reader.h"
#include "system_random.h"

namespace nvx::refca::backend {

// The string_views point into der, so der must not change once ReadParts has set them. The object
// lives on the heap behind a Certificate, so moving the Certificate leaves them valid.
struct CertificateData {
  ksba_cert_t cert = nullptr;
  std::string der;
  std::string_view tbs;          // the signed part, within der
  std::string_view signature;    // the CA's ECDSA signature value (DER), within der
  // Set from the algorithm named beside the signature, outside the signed part. CheckIssuedBy
  // refuses the certificate when it is false, whatever the signature bytes are.
  bool signedWithEcdsaSha256 = false;
  std::string_view serial;       // the whole INTEGER, within der
  std::string_view issuer;       // the whole Name, within der
  std::string_view subject;
  std::string point;             // the P-256 public key, uncompressed; empty for another key
  ~CertificateData() { ksba_cert_release(cert); }
};

// The two fields belong together: SignText hands both to libgcrypt, and KeyMatchesCertificate
// judges the pair by point alone.
struct KeyData {
  std::string secret;  // d, 32 bytes
  std::string point;   // d·G, uncompressed
  ~KeyData() {
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // about to be freed.
    volatile char *p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  }
};

// Defined here because delete needs the complete types; users of backend.h see the structs only as
// declarations and reach these through Releaser.
void Release(CertificateData *cert) { delete cert; }
void Release(KeyData *key) { delete key; }

namespace {

constexpr char kCurve[] = "NIST P-256";
constexpr size_t kFieldSize = 32;
// The byte 0x04, then x and y of 32 bytes each: 65 bytes. In a BIT STRING one more byte, the count
// of unused bits, stands before it.
constexpr size_t kPointSize = 1 + 2 * kFieldSize;
constexpr size_t kAesKeySize = 32;
constexpr size_t kBlockSize = 16;
constexpr size_t kSaltSize = 16;
// EncryptedKeyPem writes this number as two bytes, so it has to stay below 65536 unless that
// encoding is widened too.
constexpr long kKdfIterations = 2048;       // what OpenSSL writes
constexpr long kMaxKdfIterations = 1000000;  // a key file asking for more is not opened

// Dotted text serves both directions: ReadOid turns DER into this form for comparison, and
// ksba_der_add_oid takes it when building.
constexpr char kOidEcPublicKey[] = "1.2.840.10045.2.1";
constexpr char kOidPrime256v1[] = "1.2.840.10045.3.1.7";
constexpr char kOidEcdsaSha256[] = "1.2.840.10045.4.3.2";
constexpr char kOidPbes2[] = "1.2.840.113549.1.5.13";
constexpr char kOidPbkdf2[] = "1.2.840.113549.1.5.12";
// Read but not written: key files with this pseudo-random function open, while EncryptedKeyPem
// names HMAC-SHA256. In the same way kOidSha256Kdf is accepted in envelopes and SealEnvelope
// writes kOidSha1Kdf.
constexpr char kOidHmacSha1[] = "1.2.840.113549.2.7";
constexpr char kOidHmacSha256[] = "1.2.840.113549.2.9";
constexpr char kOidAes256Cbc[] = "2.16.840.1.101.3.4.1.42";
constexpr char kOidAes256Wrap[] = "2.16.840.1.101.3.4.1.45";
constexpr char kOidSha1Kdf[] = "1.3.133.16.840.63.0.2";
constexpr char kOidSha256Kdf[] = "1.3.132.1.11.1";
constexpr char kOidEnvelopedData[] = "1.2.840.113549.1.7.3";
constexpr char kOidData[] = "1.2.840.113549.1.7.1";
constexpr char kOidCommonName[] = "2.5.4.3";

constexpr char kCertificateLabel[] = "CERTIFICATE";
constexpr char kEncryptedKeyLabel[] = "ENCRYPTED PRIVATE KEY";

// Overwrites the bytes and leaves the string empty. OpenEnvelope relies on the second effect: an
// empty content key means that no recipient has been opened yet.
void Wipe(std::string *bytes) {
  volatile char *p = bytes->data();
  for (size_t i = 0; i < bytes->size(); ++i) p[i] = 0;
  bytes->clear();
}

// libgcrypt's own notes (on Windows its entropy gatherer asks for disk statistics) are not the host's
// output: a plug-in reports through its results and messages only.
void Silent(void *, int, const char *, va_list) {}

// libgcrypt once per process, before its first use.
void Ready() {
  // A function-local static is initialised once even when several threads arrive together. The log
  // handler goes in first, so that it is in place for whatever initialisation reports, and the
  // call that declares initialisation finished comes last.
  static const bool ready = [] {
    gcry_set_log_handler(Silent, nullptr);
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

// --- Owners of the libraries' objects ----------------------------------------------------------------------

struct Sexp {
  // Starts null, and releasing null does nothing, so a function may return before the object is
  // built. These owners have no copy handling: a copy would release the same object twice, so pass
  // them by reference or pointer.
  gcry_sexp_t s = nullptr;
  ~Sexp() { gcry_sexp_release(s); }
};
struct Mpi {
  gcry_mpi_t m = nullptr;
  ~Mpi() { gcry_mpi_release(m); }
};
struct Point {
  // Unlike the other owners this one allocates at once, since libgcrypt's point functions fill in
  // an existing point.
  gcry_mpi_point_t p = gcry_mpi_point_new(0);
  ~Point() { gcry_mpi_point_release(p); }
};
struct Cipher {
  gcry_cipher_hd_t h = nullptr;
  ~Cipher() { gcry_cipher_close(h); }
};

// The curve, made once per process: its arithmetic serves every ECDH of the session.
gcry_ctx_t Curve() {
  // A failure is kept as well: if the curve cannot be made, later calls also get null, and
  // DecodePoint, Multiply and ValidSecret each report failure. The context is shared and is not
  // released by its users.
  static gcry_ctx_t curve = [] {
    Ready();
    gcry_ctx_t ctx = nullptr;
    return gcry_mpi_ec_new(&ctx, nullptr, kCurve) == 0 ? ctx : nullptr;
  }();
  return curve;
}

// n random bytes from the system; empty when it fails.
std::string RandomBytes(size_t n) {
  // Callers detect failure by the size, so a short or empty string must not go on as a key, salt
  // or IV.
  std::string bytes(n, '\0');
  if (!SystemRandom(reinterpret_cast<unsigned char *>(bytes.data()), n)) return std::string();
  return bytes;
}

// The result has the algorithm's own length, 20 bytes for SHA-1 and 32 for SHA-256, which decides
// how many rounds KeyEncryptionKey needs.
std::string Hash(int algorithm, std::string_view data) {
  Ready();
  std::string digest(gcry_md_get_algo_dlen(algorithm), '\0');
  gcry_md_hash_buffer(algorithm, digest.data(), data.data(), data.size());
  return digest;
}

// --- Encodings ---------------------------------------------------------------------------------------------

std::string Base64(std::string_view bytes) { return crypto::Base64Text(bytes); }

bool FromBase64(std::string_view text, std::string *bytes) { return crypto::FromBase64Text(text, bytes); }

std::string Pem(const char *label, std::string_view der) {
  const std::string text = Base64(der);
  std::string pem = std::string("-----BEGIN ") + label + "-----\n";
  // 64 characters a line, the last one shorter: a text of 100 characters becomes lines of 64 and
  // 36, as substr stops at the end of the text.
  for (size_t i = 0; i < text.size(); i += 64) pem += text.substr(i, 64) + "\n";
  return pem + "-----END " + label + "-----\n";
}

// The DER of the first PEM block of label: its base64 lines (line breaks, CR LF too, are dropped).
bool FromPem(std::string_view pem, const char *label, std::string *der) {
  // Text before the block and after it is ignored, so a file may carry notes or further blocks.
  // The end marker is searched for from the body on, so one standing earlier in the file does not
  // count.
  const std::string begin = std::string("-----BEGIN ") + label + "-----";
  const std::string end = std::string("-----END ") + label + "-----";
  const size_t start = pem.find(begin);
  if (start == std::string_view::npos) return false;
  const size_t body = start + begin.size();
  const size_t stop = pem.find(end, body);
  if (stop == std::string_view::npos) return false;
  std::string text;
  for (char c : pem.substr(body, stop - body)) {
    if (c != '\n' && c != '\r') text += c;
  }
  return !text.empty() && FromBase64(text, der);
}

// Two digits a byte, leading zero kept: 0x0A gives "0A", and a SHA-256 digest gives 64 characters.
std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// A big-endian magnitude in decimal.
std::string Decimal(std::string_view magnitude) {
  // Long division by ten, one pass over the bytes for each digit, lowest digit first. For 01 2C
  // (300) the first pass leaves 00 1E with rest 0, the second 00 03 with rest 0, the third 00 00
  // with rest 3, which reads "300". Leading zero bytes do no harm, and zero or an empty magnitude
  // gives "0".
  std::vector<unsigned char> n(magnitude.begin(), magnitude.end());
  std::string digits;
  for (;;) {
    bool zero = true;
    unsigned rest = 0;
    for (unsigned char &b : n) {
      // The rest is at most 9, so v is at most 9 * 256 + 255 = 2559 and the quotient, at most 255,
      // fits back into the byte.
      const unsigned v = (rest << 8) | b;
      b = static_cast<unsigned char>(v / 10);
      rest = v % 10;
      zero = zero && b == 0;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rest));
    if (zero) break;
  }
  return digits;
}

// The DER a builder made, or empty.
std::string Built(ksba_der_t builder) {
  // Takes the builder over and releases it on success and on failure, so callers must not touch it
  // afterwards. The ksba_der_add calls return nothing; an error in one of them shows up here, as
  // an empty result.
  unsigned char *der = nullptr;
  size_t n = 0;
  std::string bytes;
  if (ksba_der_builder_get(builder, &der, &n) == 0) bytes.assign(reinterpret_cast<char *>(der), n);
  ksba_free(der);
  ksba_der_release(builder);
  return bytes;
}

// An OID's dotted text from its DER content (what libksba writes for us to compare).
std::string OidText(std::string_view content) {
  char *text = ksba_oid_to_str(content.data(), content.size());
  std::string result = text == nullptr ? std::string() : text;
  ksba_free(text);
  return result;
}

// Moves the reader past the OID, so the algorithm's parameters are the next element. The chained
// conditions in this file depend on that order. An OID that has no text form counts as a failure.
bool ReadOid(der::Reader *reader, std::string *oid) {
  std::string_view content;
  if (!reader->Read(der::kOid, &content)) return false;
  *oid = OidText(content);
  return !oid->empty();
}

// --- Points and keys ---------------------------------------------------------------------------------------

std::string FieldBytes(gcry_mpi_t value) {
  // libgcrypt prints a number without its leading zeros, so the result is padded on the left to 32
  // bytes: 0x0102 becomes 30 zero bytes, then 01 02. Without the fixed width, points would not
  // compare equal byte by byte, and the key derivation would hash another string than the other
  // side does. A number over 32 bytes gives an empty string.
  unsigned char buffer[kFieldSize];
  size_t n = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, buffer, sizeof buffer, &n, value) != 0 || n > kFieldSize) return std::string();
  std::string bytes(kFieldSize - n, '\0');
  bytes.append(reinterpret_cast<char *>(buffer), n);
  return bytes;
}

// An uncompressed point on the curve (not the point at infinity) as libgcrypt's point.
bool DecodePoint(std::string_view bytes, gcry_mpi_point_t point) {
  // The length and the leading 0x04 rule out compressed points. The curve test matters most for an
  // envelope's ephemeral point: multiplying a point off the curve by the private key could give
  // away parts of that key, so this must come before Multiply.
  gcry_ctx_t curve = Curve();
  if (curve == nullptr || bytes.size() != kPointSize || bytes[0] != 0x04) return false;
  Mpi value;
  // The whole encoding, 0x04 included, is read as one number, the form in which
  // gcry_mpi_ec_decode_point takes a point.
  if (gcry_mpi_scan(&value.m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) return false;
  return gcry_mpi_ec_decode_point(point, value.m, curve) == 0 && gcry_mpi_ec_curve_point(point, curve) != 0;
}

// k·P as an uncompressed point (P the base point when point is null), or its x coordinate alone.
std::string Multiply(std::string_view scalar, gcry_mpi_point_t point, bool xOnly) {
  // Serves three ends: the public point of a secret, the ephemeral point of an envelope, and the
  // shared x coordinate of ECDH. Failures come back as an empty string, which callers have to test
  // before using the result.
  gcry_ctx_t curve = Curve();
  if (curve == nullptr) return std::string();
  Mpi k;
  if (gcry_mpi_scan(&k.m, GCRYMPI_FMT_USG, scalar.data(), scalar.size(), nullptr) != 0) return std::string();
  Point result;
  gcry_mpi_point_t base = point;
  gcry_mpi_point_t g = nullptr;
  // The last argument asks for a copy of the base point, which is released after the
  // multiplication. g stays null when the caller passed a point, so the caller's own point is not
  // released here.
  if (base == nullptr) base = g = gcry_mpi_ec_get_point("g", curve, 1);
  gcry_mpi_ec_mul(result.p, k.m, base, curve);
  gcry_mpi_point_release(g);
  Mpi x;
  Mpi y;
  x.m = gcry_mpi_new(0);
  y.m = gcry_mpi_new(0);
  if (gcry_mpi_ec_get_affine(x.m, y.m, result.p, curve) != 0) return std::string();  // the point at infinity
  std::string bytes = FieldBytes(x.m);
  if (xOnly || bytes.empty()) return bytes;
  const std::string yBytes = FieldBytes(y.m);
  return yBytes.empty() ? std::string() : "\x04" + bytes + yBytes;
}

// A secret scalar in [1, n-1] of the curve, 32 bytes.
bool ValidSecret(std::string_view secret) {
  // Zero and multiples of n would give the point at infinity, which has no coordinates. Both key
  // files and fresh random secrets pass through this test.
  gcry_ctx_t curve = Curve();
  if (curve == nullptr || secret.size() != kFieldSize) return false;
  Mpi d;
  Mpi n;
  n.m = gcry_mpi_ec_get_mpi("n", curve, 1);
  return gcry_mpi_scan(&d.m, GCRYMPI_FMT_USG, secret.data(), secret.size(), nullptr) == 0 && n.m != nullptr &&
         gcry_mpi_cmp_ui(d.m, 0) > 0 && gcry_mpi_cmp(d.m, n.m) < 0;
}

// A new secret scalar; empty when the random source fails.
std::string NewSecret() {
  // A draw outside the range is thrown away rather than reduced, which keeps the secrets evenly
  // spread. That is rare, about once in 2^32 draws for P-256. The curve must already exist, or no
  // draw would pass and the loop would not end; SealEnvelope makes sure by calling DecodePoint
  // first.
  for (;;) {
    std::string secret = RandomBytes(kFieldSize);
    if (secret.empty() || ValidSecret(secret)) return secret;
  }
}

// --- Symmetric ciphers -------------------------------------------------------------------------------------

bool AesCbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view in, std::string *out) {
  // One function for both directions, working in place on a copy of the input. The caller's *out
  // is assigned on success alone, so a failed call leaves it as it was.
  Ready();
  Cipher c;
  std::string data(in);
  // PKCS#7 padding: 20 bytes get 12 bytes of value 12, and 16 bytes get a whole further block of
  // value 16. Something is added in each case, so the reader can tell padding from data and an
  // empty text can be encrypted too.
  if (encrypt) data.append(kBlockSize - in.size() % kBlockSize, static_cast<char>(kBlockSize - in.size() % kBlockSize));
  // When decrypting, this also refuses empty input, without which reading the last byte below
  // would be undefined.
  if (key.size() != kAesKeySize || iv.size() != kBlockSize || data.empty() || data.size() % kBlockSize != 0 ||
      gcry_cipher_open(&c.h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_SECURE) != 0 ||
      gcry_cipher_setkey(c.h, key.data(), key.size()) != 0 || gcry_cipher_setiv(c.h, iv.data(), iv.size()) != 0) {
    return false;
  }
  const gcry_error_t e = encrypt ? gcry_cipher_encrypt(c.h, data.data(), data.size(), nullptr, 0)
                                 : gcry_cipher_decrypt(c.h, data.data(), data.size(), nullptr, 0);
  if (e != 0) return false;
  if (!encrypt) {  // PKCS#7 padding, checked whole
    const size_t pad = static_cast<unsigned char>(data.back());
    bool ok = pad >= 1 && pad <= kBlockSize;
    // A last byte of 3 asks for three bytes of value 3 at the end. pad is at most 16 and the data
    // at least one block, so the index stays within the data.
    for (size_t i = 0; ok && i < pad; ++i) ok = static_cast<unsigned char>(data[data.size() - 1 - i]) == pad;
    if (!ok) {
      // The rejected bytes may still be part of a key or a message, so they are cleared before the
      // memory is given back.
      Wipe(&data);
      return false;
    }
    data.resize(data.size() - pad);
  }
  *out = std::move(data);
  return true;
}

// AES key wrap (RFC 3394) adds eight bytes that carry an integrity check: a 32-byte key wraps to
// 40 bytes. On unwrapping, a wrong kek makes the decryption report an error, which is how
// OpenContentKey learns that a recipient entry is not for its key. After a failure *out may hold
// leftover bytes, so callers must discard it.
bool AesWrap(bool wrap, std::string_view kek, std::string_view in, std::string *out) {
  Ready();
  Cipher c;
  if (gcry_cipher_open(&c.h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_AESWRAP, GCRY_CIPHER_SECURE) != 0 ||
      gcry_cipher_setkey(c.h, kek.data(), kek.size()) != 0) {
    return false;
  }
  if (wrap) {
    out->assign(in.size() + 8, '\0');
    return gcry_cipher_encrypt(c.h, out->data(), out->size(), in.data(), in.size()) == 0;
  }
  // The smallest wrapped value is two 8-byte halves plus the check, 24 bytes. Testing before the
  // subtraction below keeps a shorter input from wrapping round to a huge size.
  if (in.size() < 24 || in.size() % 8 != 0) return false;
  out->assign(in.size() - 8, '\0');
  return gcry_cipher_decrypt(c.h, out->data(), out->size(), in.data(), in.size()) == 0;
}

// --- Certificates ------------------------------------------------------------------------------------------

// The parts of a certificate that libksba does not give as bytes: the signed part and its signature,
// the serial number and the names as encoded, and the P-256 public key.
bool ReadParts(CertificateData *c) {
  der::Reader whole(c->der);
  der::Reader cert;
  der::Reader tbs;
  // tbs receives the element with its tag and length, because the CA's signature covers those
  // bytes too.
  if (!whole.Enter(der::kSequence, &cert) || !whole.AtEnd() || !cert.Enter(der::kSequence, &tbs, &c->tbs)) {
    return false;
  }
  std::string_view content;
  // The fields stand in a fixed order: optional version, serial, signature algorithm, issuer,
  // validity, subject. Those not needed are still read, to move on to the next. TimeCheck gets the
  // validity from libksba instead.
  if (!tbs.ReadOptional(der::Context(0), &content) || !tbs.Read(der::kInteger, &content, &c->serial) ||
      !tbs.Read(der::kSequence, &content) || !tbs.Read(der::kSequence, &content, &c->issuer) ||
      !tbs.Read(der::kSequence, &content) || !tbs.Read(der::kSequence, &content, &c->subject)) {
    return false;
  }
  der::Reader keyInfo;
  der::Reader algorithm;
  std::string oid;
  std::string curve;
  std::string_view key;
  if (!tbs.Enter(der::kSequence, &keyInfo) || !keyInfo.Enter(der::kSequence, &algorithm) ||
      !ReadOid(&algorithm, &oid) || !keyInfo.Read(der::kBitString, &key)) {
    return false;
  }
  // Another kind of key is no parse error: the certificate is kept with an empty point, and
  // VerifyDigest, KeyMatchesCertificate and SealEnvelope then refuse it. The first byte of a BIT
  // STRING counts its unused bits and must be 0 here.
  if (oid == kOidEcPublicKey && ReadOid(&algorithm, &curve) && curve == kOidPrime256v1 && key.size() == kPointSize + 1 &&
      key[0] == 0) {
    c->point = std::string(key.substr(1));
    Point check;
    if (!DecodePoint(c->point, check.p)) c->point.clear();
  }
  std::string signatureOid;
  std::string_view bits;
  // Back in the outer sequence, after the signed part, come the signature algorithm and the
  // signature. The leading count of unused bits is checked and cut off, which leaves the DER that
  // SignatureValue expects.
  if (!cert.Enter(der::kSequence, &algorithm) || !ReadOid(&algorithm, &signatureOid) ||
      !cert.Read(der::kBitString, &bits) || bits.empty() || bits[0] != 0) {
    return false;
  }
  c->signedWithEcdsaSha256 = signatureOid == kOidEcdsaSha256;
  c->signature = bits.substr(1);
  return true;
}

Certificate ParseDer(std::string der) {
  Ready();
  Certificate c(new CertificateData);
  // The bytes move into their final place before ReadParts runs, since the views it sets must
  // point into this string and not into the parameter.
  c->der = std::move(der);
  // The structure first: libksba 1.6 leaks what it had built when its input ends early.
  if (!der::WellFormed(c->der) || !ReadParts(c.get()) || ksba_cert_new(&c->cert) != 0 ||
      ksba_cert_init_from_mem(c->cert, c->der.data(), c->der.size()) != 0) {
    return nullptr;
  }
  return c;
}

// Either mark is enough: the CA flag of the basic constraints, or a key usage that allows signing
// certificates. A missing or unreadable extension counts as no mark. CheckIssuedBy uses this both
// ways, refusing a CA as the certificate and requiring one as the issuer.
bool IsCa(const CertificateData *c) {
  int ca = 0;
  int pathLength = 0;
  if (ksba_cert_is_ca(c->cert, &ca, &pathLength) == 0 && ca) return true;
  unsigned usage = 0;
  return ksba_cert_get_key_usage(c->cert, &usage) == 0 && (usage & KSBA_KEYUSAGE_KEY_CERT_SIGN) != 0;
}

// kValid, kExpired or kNotYetValid of the certificate's validity at now.
ChainCheck TimeCheck(const CertificateData *c, std::time_t now) {
  // Times are compared as text of the form 20300101T000000, in UTC. The width is fixed and the
  // largest unit comes first, so strcmp orders them by time. With that text as notAfter, the
  // second before it is still valid and the second itself is expired. An empty bound is not
  // applied, and unreadable times give kNotIssued.
  ksba_isotime_t notBefore;
  ksba_isotime_t notAfter;
  if (ksba_cert_get_validity(c->cert, 0, notBefore) != 0 || ksba_cert_get_validity(c->cert, 1, notAfter) != 0) {
    return ChainCheck::kNotIssued;
  }
  std::tm parts{};
  const std::tm *utc = std::gmtime(&now);
  if (utc == nullptr) return ChainCheck::kNotIssued;
  parts = *utc;
  char at[sizeof(ksba_isotime_t)];
  std::strftime(at, sizeof at, "%Y%m%dT%H%M%S", &parts);
  if (*notBefore && std::strcmp(at, notBefore) < 0) return ChainCheck::kNotYetValid;
  // Expired from the second of notAfter on, as OpenSSL's verification (the simulator's) has it.
  if (*notAfter && std::strcmp(at, notAfter) >= 0) return ChainCheck::kExpired;
  return ChainCheck::kValid;
}

// An ECDSA signature value (DER SEQUENCE of r and s, positive and in their shortest form) as libgcrypt's.
bool SignatureValue(std::string_view der, Sexp *value) {
  der::Reader whole(der);
  der::Reader pair;
  std::string_view r;
  std::string_view s;
  if (!whole.Enter(der::kSequence, &pair) || !whole.AtEnd() || !pair.Read(der::kInteger, &r) ||
      !pair.Read(der::kInteger, &s) || !pair.AtEnd() || !der::PositiveInteger(r, &r) || !der::PositiveInteger(s, &s)) {
    return false;
  }
  // Each %b takes two arguments, an int length and a pointer. The casts are needed because a
  // size_t passed through the variable arguments would be read wrongly.
  return gcry_sexp_build(&value->s, nullptr, "(sig-val(ecdsa(r%b)(s%b)))", static_cast<int>(r.size()), r.data(),
                         static_cast<int>(s.size()), s.data()) == 0;
}

// Checks a signature over a finished digest, for a CA's signature on a certificate and for signed
// texts alike. The raw flag makes libgcrypt take the value as it stands, so the caller does the
// hashing. An empty point, from a certificate without a P-256 key, fails at once.
bool VerifyDigest(std::string_view point, std::string_view digest, std::string_view signatureDer) {
  Sexp key;
  Sexp data;
  Sexp signature;
  return !point.empty() && SignatureValue(signatureDer, &signature) &&
         gcry_sexp_build(&key.s, nullptr, "(public-key(ecc(curve %s)(q%b)))", kCurve, static_cast<int>(point.size()),
                         point.data()) == 0 &&
         gcry_sexp_build(&data.s, nullptr, "(data(flags raw)(value%b))", static_cast<int>(digest.size()),
                         digest.data()) == 0 &&
         gcry_pk_verify(signature.s, data.s, key.s) == 0;
}

// --- Private keys ------------------------------------------------------------------------------------------

// PrivateKeyInfo of an EC P-256 key (RFC 5208, RFC 5915): the secret, and the point checked against it.
enum class KeyInfo { kEcP256, kOtherKey, kNotKeyInfo };
// The caller turns the results into its own: kNotKeyInfo is reported as a wrong password, since a
// wrong password mostly decrypts to bytes without this structure, and kOtherKey as a malformed
// file. *secret is filled for kEcP256 alone.
KeyInfo ReadPrivateKeyInfo(std::string_view info, std::string *secret) {
  der::Reader whole(info);
  der::Reader top;
  der::Reader algorithm;
  std::string_view content;
  long version = -1;
  std::string oid;
  std::string curve;
  if (!whole.Enter(der::kSequence, &top) || !whole.AtEnd() || !top.Read(der::kInteger, &content) ||
      !der::SmallInteger(content, &version) || version != 0 || !top.Enter(der::kSequence, &algorithm) ||
      !ReadOid(&algorithm, &oid)) {
    return KeyInfo::kNotKeyInfo;
  }
  // A well-formed key of another kind (RSA, another curve) opened with the right password.
  if (oid != kOidEcPublicKey || !ReadOid(&algorithm, &curve) || curve != kOidPrime256v1) return KeyInfo::kOtherKey;
  // The OCTET STRING wraps a second DER structure: version 1, the 32-byte secret, then optional
  // curve parameters under [0] and an optional public key under [1]. The parameters are skipped
  // because the outer algorithm has already named the curve.
  if (!top.Read(der::kOctetString, &content)) return KeyInfo::kNotKeyInfo;
  der::Reader ecWhole(content);
  der::Reader ec;
  std::string_view d;
  std::string_view ignored;
  std::string_view publicKey;
  bool hasPublicKey = false;
  if (!ecWhole.Enter(der::kSequence, &ec) || !ecWhole.AtEnd() || !ec.Read(der::kInteger, &content) ||
      !der::SmallInteger(content, &version) || version != 1 || !ec.Read(der::kOctetString, &d) ||
      !ec.ReadOptional(der::Context(0), &ignored) || !ec.ReadOptional(der::Context(1), &publicKey, &hasPublicKey) ||
      !ec.AtEnd() || !ValidSecret(d)) {
    return KeyInfo::kNotKeyInfo;
  }
  *secret = std::string(d);
  // A stored public key must equal the one computed from the secret. A failed multiplication gives
  // an empty string, which does not match either.
  if (hasPublicKey) {
    der::Reader bits(publicKey);
    std::string_view point;
    if (!bits.Read(der::kBitString, &point) || point.size() != kPointSize + 1 || point[0] != 0 ||
        Multiply(*secret, nullptr, false) != point.substr(1)) {
      Wipe(secret);
      return KeyInfo::kNotKeyInfo;
    }
  }
  return KeyInfo::kEcP256;
}

// Builds the structure that ReadPrivateKeyInfo reads, with the curve named outside and the public
// key included. The result holds the secret in the clear, so the caller has to wipe it. Each
// ksba_der_add_tag opens a level that one ksba_der_add_end closes, and the two must stay paired.
std::string PrivateKeyInfo(const KeyData *key) {
  ksba_der_t b = ksba_der_builder_new(0);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_int(b, "\x00", 1, 0);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidEcPublicKey);
  ksba_der_add_oid(b, kOidPrime256v1);
  ksba_der_add_end(b);
  // The encapsulating OCTET STRING takes as its content whatever is built up to its matching end,
  // so the inner key needs no builder of its own.
  ksba_der_add_tag(b, KSBA_CLASS_ENCAPSULATE, KSBA_TYPE_OCTET_STRING);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_int(b, "\x01", 1, 0);
  ksba_der_add_val(b, 0, KSBA_TYPE_OCTET_STRING, key->secret.data(), key->secret.size());
  ksba_der_add_tag(b, KSBA_CLASS_CONTEXT, 1);
  ksba_der_add_bts(b, key->point.data(), key->point.size(), 0);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  return Built(b);
}

// hash is a libgcrypt digest number and selects the HMAC inside PBKDF2. The output is fixed at 32
// bytes, which is why OpenEncryptedKeyPem refuses a file that states another key length.
bool DeriveKeyFromPassword(std::string_view password, std::string_view salt, long iterations, int hash,
                           std::string *key) {
  Ready();
  key->assign(kAesKeySize, '\0');
  return gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, hash, salt.data(), salt.size(),
                         static_cast<unsigned long>(iterations), key->size(), key->data()) == 0;
}

// --- Envelopes ---------------------------------------------------------------------------------------------

// The key-encryption key of ECDH (X9.63 KDF over the shared x coordinate, RFC 5753's ECC-CMS-SharedInfo).
bool KeyEncryptionKey(const std::string &shared, int hash, std::string_view ukm, std::string *kek) {
  // Both sides hash these bytes, so a single differing byte gives another key. The structure holds
  // the wrap algorithm without parameters, the optional ukm under [0], and the key length in bits
  // as four big-endian bytes under [2].
  ksba_der_t b = ksba_der_builder_new(0);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidAes256Wrap);
  ksba_der_add_end(b);
  if (!ukm.empty()) {
    ksba_der_add_tag(b, KSBA_CLASS_CONTEXT, 0);
    ksba_der_add_val(b, 0, KSBA_TYPE_OCTET_STRING, ukm.data(), ukm.size());
    ksba_der_add_end(b);
  }
  ksba_der_add_tag(b, KSBA_CLASS_CONTEXT, 2);
  ksba_der_add_val(b, 0, KSBA_TYPE_OCTET_STRING, "\x00\x00\x01\x00", 4);  // 256 bits
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  const std::string sharedInfo = Built(b);
  if (sharedInfo.empty() || shared.empty()) return false;
  kek->clear();
  // Each round hashes the shared value, a four-byte big-endian counter from 1 on, and the info.
  // SHA-1 needs two rounds, 20 + 20 = 40 bytes cut to 32; SHA-256 needs one.
  for (unsigned counter = 1; kek->size() < kAesKeySize; ++counter) {
    std::string input = shared;
    for (int shift = 24; shift >= 0; shift -= 8) input += static_cast<char>((counter >> shift) & 0xFF);
    input += sharedInfo;
    *kek += Hash(hash, input);
    Wipe(&input);
  }
  kek->resize(kAesKeySize);
  return true;
}

// The content-encryption key of one recipient of a kari, opened with key.
bool OpenContentKey(const KeyData *key, std::string_view ephemeral, const std::string &scheme,
                    const std::string &wrapping, std::string_view ukm, std::string_view wrapped,
                    std::string *contentKey) {
  // Zero marks a scheme that is not supported and is refused two lines on, before the private key
  // is used.
  const int hash = scheme == kOidSha1Kdf ? GCRY_MD_SHA1 : scheme == kOidSha256Kdf ? GCRY_MD_SHA256 : 0;
  Point point;
  if (hash == 0 || wrapping != kOidAes256Wrap || !DecodePoint(ephemeral, point.p)) return false;
  std::string shared = Multiply(key->secret, point.p, true);
  std::string kek;
  // Nothing compares recipient names: the check inside the key wrap decides whether this entry was
  // made for key. The length test then makes sure that the content key fits AES-256.
  const bool ok = KeyEncryptionKey(shared, hash, ukm, &kek) && AesWrap(false, kek, wrapped, contentKey) &&
                  contentKey->size() == kAesKeySize;
  Wipe(&shared);
  Wipe(&kek);
  // A failed unwrap may have left bytes behind. Emptying the string also tells OpenEnvelope to go
  // on to the next recipient.
  if (!ok) Wipe(contentKey);
  return ok;
}

// A KeyAgreeRecipientInfo (RFC 5652, RFC 5753): the content-encryption key of the first of its recipients
// that key opens.
bool OpenKeyAgreement(const KeyData *key, der::Reader kari, std::string *contentKey) {
  std::string_view content;
  long version = 0;
  der::Reader originator, originatorKey, algorithm, encryption, wrap, recipients, recipient;
  std::string oid, scheme, wrapping;
  std::string_view ephemeral, ukm, ukmWrapper;
  bool hasUkm = false;
  // Just one form of originator is accepted, an ephemeral public key carried in the message. Its
  // curve parameters are not read; DecodePoint requires the point to lie on P-256.
  if (!kari.Read(der::kInteger, &content) || !der::SmallInteger(content, &version) || version != 3 ||
      !kari.Enter(der::Context(0), &originator) || !originator.Enter(der::Context(1), &originatorKey) ||
      !originatorKey.Enter(der::kSequence, &algorithm) || !ReadOid(&algorithm, &oid) || oid != kOidEcPublicKey ||
      !originatorKey.Read(der::kBitString, &ephemeral) || ephemeral.empty() || ephemeral[0] != 0 ||
      !kari.ReadOptional(der::Context(1), &ukmWrapper, &hasUkm)) {
    return false;
  }
  // The ukm is an OCTET STRING inside an explicit [1] tag, so it has to be unpacked. It enters the
  // derivation, and a sender that used one gets a different key from one that did not.
  if (hasUkm) {
    der::Reader ukmReader(ukmWrapper);
    if (!ukmReader.Read(der::kOctetString, &ukm) || !ukmReader.AtEnd()) return false;
  }
  if (!kari.Enter(der::kSequence, &encryption) || !ReadOid(&encryption, &scheme) ||
      !encryption.Enter(der::kSequence, &wrap) || !ReadOid(&wrap, &wrapping) ||
      !kari.Enter(der::kSequence, &recipients) || !kari.AtEnd()) {
    return false;
  }
  // The recipient's identifier is read to step over it, and its value is not compared. Each
  // wrapped key is tried until one opens. An entry with a broken structure ends the search with
  // failure.
  while (recipients.Enter(der::kSequence, &recipient)) {
    std::string_view rid;
    std::string_view wrapped;
    const unsigned char ridTag = recipient.PeekTag();
    if ((ridTag != der::kSequence && ridTag != der::Context(0)) || !recipient.Read(ridTag, &rid) ||
        !recipient.Read(der::kOctetString, &wrapped)) {
      return false;
    }
    if (OpenContentKey(key, ephemeral.substr(1), scheme, wrapping, ukm, wrapped, contentKey)) return true;
  }
  return false;
}

}  // namespace

// --- The interface -----------------------------------------------------------------------------------------

Certificate ParseCertificatePem(std::string_view pem) {
  std::string der;
  return FromPem(pem, kCertificateLabel, &der) ? ParseDer(std::move(der)) : nullptr;
}

Certificate ParseCertificateText(std::string_view text) {
  std::string der;
  return !text.empty() && FromBase64(text, &der) ? ParseDer(std::move(der)) : nullptr;
}

std::string CertificatePem(const CertificateData *cert) {
  return cert == nullptr ? std::string() : Pem(kCertificateLabel, cert->der);
}

std::string CertificateText(const CertificateData *cert) { return cert == nullptr ? std::string() : Base64(cert->der); }

std::string CertificateFingerprint(const CertificateData *cert) {
  return cert == nullptr ? std::string() : Hex(Hash(GCRY_MD_SHA256, cert->der));
}

std::string CertificateDetail(const CertificateData *cert) {
  if (cert == nullptr) return std::string();
  der::Reader serialReader(cert->serial);
  std::string serialText;
  std::string_view content;
  if (serialReader.Read(der::kInteger, &content) && !content.empty()) {
    // Negative serial numbers (two's complement) read with their sign, as OpenSSL writes them.
    if (static_cast<unsigned char>(content[0]) & 0x80) {
      std::string magnitude(content);
      bool carry = true;
      for (size_t i = magnitude.size(); i-- > 0;) {
        // Two's complement is undone by inverting the bytes and adding one from the last byte up.
        // FF 00 gives 00 with a carry, then 00 + 1 = 01, so 01 00 and "-256". The cast trims the
        // inverted int to one byte, so v is at most 0x100.
        unsigned v = static_cast<unsigned char>(~magnitude[i]) + (carry ? 1u : 0u);
        carry = v > 0xFF;
        magnitude[i] = static_cast<char>(v & 0xFF);
      }
      serialText = "-" + Decimal(magnitude);
    } else {
      // A positive number whose top bit is set starts with a zero byte in DER. Decimal ignores it:
      // 00 FF reads as "255".
      serialText = Decimal(content);
    }
  }
  // The first common name of the subject, as its bytes stand.
  std::string cn;
  der::Reader subjectWhole(cert->subject);
  der::Reader names;
  bool found = false;
  if (subjectWhole.Enter(der::kSequence, &names)) {
    der::Reader set;
    // A name is a sequence of sets of attributes. Other attributes are passed over, and found ends
    // both loops so that a second common name is not appended.
    while (!found && names.Enter(der::kSet, &set)) {
      der::Reader attribute;
      while (!found && set.Enter(der::kSequence, &attribute)) {
        std::string oid;
        if (!ReadOid(&attribute, &oid) || oid != kOidCommonName) continue;
        const unsigned char tag = attribute.PeekTag();
        std::string_view value;
        if (tag == 0 || !attribute.Read(tag, &value)) break;
        for (unsigned char c : value) {
          // Replacement goes byte by byte, so a character of two UTF-8 bytes becomes "__". The
          // separators are replaced so that a name cannot add fields to a text that is split at
          // them.
          const bool plain = c >= 0x20 && c < 0x7f && c != '|' && c != '#' && c != ',' && c != ';';
          cn += plain ? static_cast<char>(c) : '_';
        }
        found = true;
      }
    }
  }
  return "SN=" + serialText + ";CN=" + cn;
}

ChainCheck CheckIssuedBy(const CertificateData *cert, const CertificateData *ca, std::time_t now) {
  // The names are compared as encoded bytes, so the same name in another string type does not
  // match. These tests come before the signature check, which costs far more.
  if (cert == nullptr || ca == nullptr || IsCa(cert) || !IsCa(ca) || cert->issuer != ca->subject) {
    return ChainCheck::kNotIssued;
  }
  const ChainCheck caTime = TimeCheck(ca, now);
  if (caTime != ChainCheck::kValid) return caTime;
  // The digest covers tbs, tag and length included. The certificate's own dates are looked at
  // after this, since they mean nothing until the signature over them holds.
  if (!cert->signedWithEcdsaSha256 || !VerifyDigest(ca->point, Hash(GCRY_MD_SHA256, cert->tbs), cert->signature)) {
    return ChainCheck::kNotIssued;
  }
  return TimeCheck(cert, now);
}

ChainCheck ValidityAt(const CertificateData *cert, const CertificateData *ca, std::time_t now) {
  if (cert == nullptr || ca == nullptr) return ChainCheck::kNotIssued;
  const ChainCheck caTime = TimeCheck(ca, now);
  return caTime != ChainCheck::kValid ? caTime : TimeCheck(cert, now);
}

KeyOpen OpenEncryptedKeyPem(std::string_view pem, std::string_view password, PrivateKey *key) {
  // Reset first, so that *key holds a key just when the result is kOpened.
  key->reset();
  std::string der;
  if (!FromPem(pem, kEncryptedKeyLabel, &der)) return KeyOpen::kMalformed;
  // EncryptedPrivateKeyInfo (RFC 5208) with PBES2 (RFC 8018): PBKDF2 and AES-256-CBC.
  der::Reader whole(der);
  der::Reader top, algorithm, pbes2, kdf, kdfParams, scheme, prf;
  std::string oid;
  std::string_view salt, iterationsDer, keyLengthDer, iv, sealed, ignored;
  bool hasKeyLength = false;
  // The outer sequence holds the algorithm and the ciphertext. Inside PBES2 the key derivation
  // comes first and the cipher second, and the conditions must keep that order because each read
  // moves its reader on. oid is reused from step to step and checked before the next read
  // overwrites it.
  if (!whole.Enter(der::kSequence, &top) || !whole.AtEnd() || !top.Enter(der::kSequence, &algorithm) ||
      !ReadOid(&algorithm, &oid) || oid != kOidPbes2 || !algorithm.Enter(der::kSequence, &pbes2) ||
      !pbes2.Enter(der::kSequence, &kdf) || !ReadOid(&kdf, &oid) || oid != kOidPbkdf2 ||
      !kdf.Enter(der::kSequence, &kdfParams) || !kdfParams.Read(der::kOctetString, &salt) ||
      !kdfParams.Read(der::kInteger, &iterationsDer) ||
      !kdfParams.ReadOptional(der::kInteger, &keyLengthDer, &hasKeyLength)) {
    return KeyOpen::kMalformed;
  }
  int hash = GCRY_MD_SHA1;  // the default pseudo-random function
  // DER leaves out a field that has its default value, so nothing left in the parameters means
  // HMAC-SHA1. An unknown function sets hash to 0, which the next check refuses.
  if (!kdfParams.AtEnd()) {
    if (!kdfParams.Enter(der::kSequence, &prf) || !ReadOid(&prf, &oid) || !prf.ReadOptional(der::kNull, &ignored)) {
      return KeyOpen::kMalformed;
    }
    hash = oid == kOidHmacSha256 ? GCRY_MD_SHA256 : oid == kOidHmacSha1 ? GCRY_MD_SHA1 : 0;
  }
  long iterations = 0;
  long keyLength = kAesKeySize;
  // All these limits are applied before any derivation. The iteration cap bounds how long a key
  // file can keep the caller busy.
  if (hash == 0 || !der::SmallInteger(iterationsDer, &iterations) || iterations < 1 ||
      iterations > kMaxKdfIterations || (hasKeyLength && !der::SmallInteger(keyLengthDer, &keyLength)) ||
      keyLength != static_cast<long>(kAesKeySize) || !pbes2.Enter(der::kSequence, &scheme) ||
      !ReadOid(&scheme, &oid) || oid != kOidAes256Cbc || !scheme.Read(der::kOctetString, &iv) ||
      iv.size() != kBlockSize || !top.Read(der::kOctetString, &sealed) || !top.AtEnd()) {
    return KeyOpen::kMalformed;
  }
  std::string derived;
  std::string info;
  std::string secret;
  // A wrong password derives a wrong key, which mostly shows in the padding. By chance about one
  // in 256 gets past that, and ReadPrivateKeyInfo then has to reject it. Damaged ciphertext looks
  // the same and is reported as a wrong password as well.
  const bool deciphered = DeriveKeyFromPassword(password, salt, iterations, hash, &derived) &&
                          AesCbc(false, derived, iv, sealed, &info);
  const KeyInfo kind = deciphered ? ReadPrivateKeyInfo(info, &secret) : KeyInfo::kNotKeyInfo;
  Wipe(&derived);
  Wipe(&info);
  if (kind == KeyInfo::kOtherKey) return KeyOpen::kMalformed;  // not a key this back end signs with
  if (kind != KeyInfo::kEcP256) return KeyOpen::kWrongPassword;
  PrivateKey result(new KeyData);
  // The point comes from the secret and not from the file, which may leave it out. The secret
  // moves in afterwards, since Multiply reads it, but before the check below, so that KeyData's
  // destructor clears it if that check fails.
  result->point = Multiply(secret, nullptr, false);
  result->secret = std::move(secret);
  if (result->point.empty()) return KeyOpen::kMalformed;
  *key = std::move(result);
  return KeyOpen::kOpened;
}

std::string EncryptedKeyPem(const KeyData *key, std::string_view password) {
  if (key == nullptr || password.empty()) return std::string();
  // Salt and IV are new on each call, so the same key and password give a different text each
  // time. A failed random source gives an empty string, which the sizes below catch.
  const std::string salt = RandomBytes(kSaltSize);
  const std::string iv = RandomBytes(kBlockSize);
  std::string info = PrivateKeyInfo(key);
  std::string derived;
  std::string sealed;
  const bool ok = !info.empty() && salt.size() == kSaltSize && iv.size() == kBlockSize && DeriveKeyFromPassword(password, salt, kKdfIterations, GCRY_MD_SHA256, &derived) &&
                  AesCbc(true, derived, iv, info, &sealed);
  // Wiped before the result is tested, so the clear key does not outlive a failure either.
  Wipe(&info);
  Wipe(&derived);
  if (!ok) return std::string();
  // 2048 is 0x0800, written as 08 00.
  const unsigned char iterations[] = {static_cast<unsigned char>(kKdfIterations >> 8),
                                      static_cast<unsigned char>(kKdfIterations & 0xFF)};
  ksba_der_t b = ksba_der_builder_new(0);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidPbes2);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidPbkdf2);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_val(b, 0, KSBA_TYPE_OCTET_STRING, salt.data(), salt.size());
  ksba_der_add_int(b, iterations, sizeof iterations, 1);
  // HMAC-SHA256 has to be named, because leaving this sequence out would mean SHA-1 to a reader.
  // The optional key length is left out.
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidHmacSha256);
  ksba_der_add_ptr(b, 0, KSBA_TYPE_NULL, nullptr, 0);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidAes256Cbc);
  ksba_der_add_val(b, 0, KSBA_TYPE_OCTET_STRING, iv.data(), iv.size());
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_val(b, 0, KSBA_TYPE_OCTET_STRING, sealed.data(), sealed.size());
  ksba_der_add_end(b);
  const std::string der = Built(b);
  return der.empty() ? std::string() : Pem(kEncryptedKeyLabel, der);
}

bool KeyMatchesCertificate(const KeyData *key, const CertificateData *cert) {
  // Equal points mean that the key belongs to the certificate, as both are kept in the same
  // 65-byte form. The test for an empty point keeps a certificate without a P-256 key from
  // matching.
  return key != nullptr && cert != nullptr && !cert->point.empty() && key->point == cert->point;
}

bool SignText(const KeyData *key, std::string_view data, std::string *signatureText) {
  signatureText->clear();
  if (key == nullptr) return false;
  const std::string digest = Hash(GCRY_MD_SHA256, data);
  Sexp secretKey;
  Sexp input;
  Sexp signature;
  // With rfc6979 the number that each ECDSA signature needs is derived from the key and the
  // digest. Signing draws no random bytes, and the same text signed with the same key gives the
  // same signature.
  if (gcry_sexp_build(&secretKey.s, nullptr, "(private-key(ecc(curve %s)(q%b)(d%b)))", kCurve,
                      static_cast<int>(key->point.size()), key->point.data(), static_cast<int>(key->secret.size()),
                      key->secret.data()) != 0 ||
      gcry_sexp_build(&input.s, nullptr, "(data(flags rfc6979)(hash sha256%b))", static_cast<int>(digest.size()),
                      digest.data()) != 0 ||
      gcry_pk_sign(&signature.s, input.s, secretKey.s) != 0) {
    return false;
  }
  ksba_der_t b = ksba_der_builder_new(0);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  for (const char *name : {"r", "s"}) {
    gcry_sexp_t token = gcry_sexp_find_token(signature.s, name, 0);
    size_t n = 0;
    const char *value = token == nullptr ? nullptr : gcry_sexp_nth_data(token, 1, &n);
    // value points into token, so it is added before token is released. The last argument forces a
    // positive number: an r starting with 0x9A gets a zero byte in front, without which it would
    // read as negative and SignatureValue would refuse it.
    if (value != nullptr) ksba_der_add_int(b, value, n, 1);
    gcry_sexp_release(token);
    if (value == nullptr) {
      // Built, which otherwise releases the builder, is not reached on this path.
      ksba_der_release(b);
      return false;
    }
  }
  ksba_der_add_end(b);
  const std::string der = Built(b);
  if (der.empty()) return false;
  *signatureText = Base64(der);
  return true;
}

bool VerifyText(const CertificateData *cert, std::string_view data, std::string_view signatureText, int algorithm) {
  std::string signature;
  if (cert == nullptr || algorithm != kAlgorithmSha256 || signatureText.empty() ||
      !FromBase64(signatureText, &signature)) {
    return false;
  }
  return VerifyDigest(cert->point, Hash(GCRY_MD_SHA256, data), signature);
}

bool SealEnvelope(const CertificateData *recipient, std::string_view plain, std::string *envelopeText) {
  envelopeText->clear();
  if (recipient == nullptr || recipient->point.empty()) return false;
  Point recipientPoint;
  if (!DecodePoint(recipient->point, recipientPoint.p)) return false;
  // A new key pair for each envelope. Its public half travels in the message, and the secret is
  // wiped as soon as the shared value has been computed.
  std::string ephemeralSecret = NewSecret();
  if (ephemeralSecret.empty()) return false;
  const std::string ephemeral = Multiply(ephemeralSecret, nullptr, false);
  std::string shared = Multiply(ephemeralSecret, recipientPoint.p, true);
  Wipe(&ephemeralSecret);
  std::string contentKey = RandomBytes(kAesKeySize);
  const std::string iv = RandomBytes(kBlockSize);
  std::string kek;
  std::string wrapped;
  std::string sealed;
  // The text is encrypted with a random content key, and that key is wrapped under the ECDH key.
  // SHA-1 and the empty ukm must agree with what is written below, kOidSha1Kdf and no [1] field,
  // or the reader derives another key.
  const bool ok = !ephemeral.empty() && contentKey.size() == kAesKeySize && iv.size() == kBlockSize &&
                  KeyEncryptionKey(shared, GCRY_MD_SHA1, std::string_view(), &kek) &&
                  AesWrap(true, kek, contentKey, &wrapped) && AesCbc(true, contentKey, iv, plain, &sealed);
  Wipe(&shared);
  Wipe(&kek);
  Wipe(&contentKey);
  if (!ok) return false;
  // ContentInfo of EnvelopedData (RFC 5652) with one KeyAgreeRecipientInfo (RFC 5753).
  ksba_der_t b = ksba_der_builder_new(0);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidEnvelopedData);
  ksba_der_add_tag(b, KSBA_CLASS_CONTEXT, 0);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  // RFC 5652 asks for version 2 when a recipient uses key agreement; the 3 further down is the
  // version of the recipient entry itself.
  ksba_der_add_int(b, "\x02", 1, 0);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SET);
  ksba_der_add_tag(b, KSBA_CLASS_CONTEXT, 1);  // kari
  ksba_der_add_int(b, "\x03", 1, 0);
  ksba_der_add_tag(b, KSBA_CLASS_CONTEXT, 0);  // originator
  ksba_der_add_tag(b, KSBA_CLASS_CONTEXT, 1);  // originatorKey
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidEcPublicKey);
  ksba_der_add_end(b);
  ksba_der_add_bts(b, ephemeral.data(), ephemeral.size(), 0);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidSha1Kdf);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidAes256Wrap);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);  // recipientEncryptedKeys
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);  // issuerAndSerialNumber
  // Issuer and serial go in as they stand in the recipient's certificate, headers included. That
  // is why CertificateData keeps the whole elements and not just their contents.
  ksba_der_add_der(b, recipient->issuer.data(), recipient->issuer.size());
  ksba_der_add_der(b, recipient->serial.data(), recipient->serial.size());
  ksba_der_add_end(b);
  ksba_der_add_val(b, 0, KSBA_TYPE_OCTET_STRING, wrapped.data(), wrapped.size());
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);  // encryptedContentInfo
  ksba_der_add_oid(b, kOidData);
  ksba_der_add_tag(b, 0, KSBA_TYPE_SEQUENCE);
  ksba_der_add_oid(b, kOidAes256Cbc);
  ksba_der_add_val(b, 0, KSBA_TYPE_OCTET_STRING, iv.data(), iv.size());
  ksba_der_add_end(b);
  // The ciphertext stands directly under the tag [0], without an OCTET STRING header of its own.
  // This is the primitive form that OpenEnvelope tests for first.
  ksba_der_add_val(b, KSBA_CLASS_CONTEXT, 0, sealed.data(), sealed.size());
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  ksba_der_add_end(b);
  const std::string der = Built(b);
  if (der.empty()) return false;
  *envelopeText = Base64(der);
  return true;
}

bool OpenEnvelope(const KeyData *key, const CertificateData *cert, std::string_view envelopeText, std::string *plain) {
  plain->clear();
  std::string der;
  if (key == nullptr || cert == nullptr || envelopeText.empty() || !FromBase64(envelopeText, &der)) return false;
  // ContentInfo of EnvelopedData (RFC 5652), read strictly here: libksba 1.6's CMS parser leaks what it had
  // built on some well-formed envelopes it refuses, and an envelope comes from the server.
  der::Reader whole(der);
  der::Reader info, explicitContent, enveloped, recipients, contentInfo, algorithm;
  std::string oid;
  std::string_view content;
  // Trailing bytes are refused at both outer levels. The version is read without being judged, and
  // optional originator information under [0] is skipped.
  if (!whole.Enter(der::kSequence, &info) || !whole.AtEnd() || !ReadOid(&info, &oid) || oid != kOidEnvelopedData ||
      !info.Enter(der::Context(0), &explicitContent) || !info.AtEnd() ||
      !explicitContent.Enter(der::kSequence, &enveloped) || !explicitContent.AtEnd() ||
      !enveloped.Read(der::kInteger, &content) || !enveloped.ReadOptional(der::Context(0), &content) ||
      !enveloped.Enter(der::kSet, &recipients)) {
    return false;
  }
  std::string contentKey;
  // Recipients of other kinds are stepped over, and the first key that opens ends the loop. The
  // bit 0x20 marks a constructed element, which each recipient entry has to be; anything else
  // fails the whole envelope.
  while (contentKey.empty() && !recipients.AtEnd()) {
    const unsigned char tag = recipients.PeekTag();
    der::Reader recipient;
    if ((tag & 0x20) == 0 || !recipients.Enter(tag, &recipient)) return false;
    if (tag == der::Context(1) && !OpenKeyAgreement(key, recipient, &contentKey)) contentKey.clear();
  }
  std::string_view iv;
  std::string sealed;
  bool ok = !contentKey.empty() && enveloped.Enter(der::kSequence, &contentInfo) && ReadOid(&contentInfo, &oid) &&
            oid == kOidData && contentInfo.Enter(der::kSequence, &algorithm) && ReadOid(&algorithm, &oid) &&
            oid == kOidAes256Cbc && algorithm.Read(der::kOctetString, &iv) && iv.size() == kBlockSize;
  if (ok && contentInfo.PeekTag() == 0x80) {  // [0] IMPLICIT OCTET STRING, primitive (DER)
    ok = contentInfo.Read(0x80, &content);
    sealed.assign(content);
  } else if (ok) {  // or constructed of OCTET STRINGs (BER writers)
    der::Reader pieces;
    ok = contentInfo.Enter(der::Context(0), &pieces);
    // The pieces are joined before decryption, since their borders need not fall on cipher blocks.
    while (ok && !pieces.AtEnd()) {
      ok = pieces.Read(der::kOctetString, &content);
      sealed.append(content);
    }
  }
  // Nothing may follow the ciphertext inside its sequence. Decryption fails when the length or the
  // padding does not fit.
  ok = ok && contentInfo.AtEnd() && AesCbc(false, contentKey, iv, sealed, plain);
  // Reached whether or not the steps above succeeded, so the content key is cleared in both cases.
  Wipe(&contentKey);
  if (!ok) plain->clear();
  return ok;
}

}  // namespace nvx::refca::backend
