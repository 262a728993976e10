// The reference PKI as both sides use it: a CA and certificates made here, then every text and check
// that the plug-in and the simulator exchange.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "crypto.h"
#include "files.h"
#include "issue.h"
#include "pki.h"

namespace nvx::pki {
namespace {

struct Party {
  PrivateKey key;
  Certificate cert;
};

Party Issue(const std::string &cn, Role role, const Party *ca, KeyKind kind = KeyKind::kEcP256,
            long notBefore = -86400, long notAfter = 86400L * 30) {
  Party p;
  p.key = GenerateKey(kind);
  Subject subject{cn, role, notBefore, notAfter};
  p.cert = IssueCertificate(p.key.get(), subject, ca ? ca->key.get() : nullptr, ca ? ca->cert.get() : nullptr);
  EXPECT_NE(p.cert, nullptr) << cn;
  return p;
}

// One CA with a server and a client, another CA, made once for the whole file.
struct World {
  Party ca = Issue("Test CA", Role::kCa, nullptr);
  Party server = Issue("nvx-sim", Role::kServer, &ca);
  Party client = Issue("alice", Role::kClient, &ca);
  Party rsaClient = Issue("bob", Role::kClient, &ca, KeyKind::kRsa2048);
  Party otherCa = Issue("Other CA", Role::kCa, nullptr);
  Party stranger = Issue("mallory", Role::kClient, &otherCa);
};

World &world() {
  static World w;
  return w;
}

// --- Certificate texts ----------------------------------------------------------------------------------

TEST(CertificateTexts, OneLineOfBase64RoundTrips) {
  const std::string text = CertificateText(world().client.cert.get());
  EXPECT_EQ(text.find_first_of("|#,\r\n"), std::string::npos);
  Certificate back = ParseCertificateText(text);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(X509_cmp(back.get(), world().client.cert.get()), 0);
}

TEST(CertificateTexts, AnEcCertificateFitsOneTransferWithRoomToSpare) {
  // The upload buffer and the download's reassembly both hold at most 2047 characters.
  for (X509 *cert : {world().server.cert.get(), world().client.cert.get()}) {
    EXPECT_LT(CertificateText(cert).size(), 1000u);
  }
}

TEST(CertificateTexts, RefusesWhatIsNotOneCertificate) {
  const std::string text = CertificateText(world().client.cert.get());
  std::string der;
  ASSERT_TRUE(FromBase64(text, &der));
  const struct {
    const char *name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not base64", "not a certificate"},
      {"base64 of other bytes", Base64("hello world!")},
      {"cut short", text.substr(0, text.size() - 8)},
      {"trailing bytes", Base64(der + "xyz")},
      {"PEM", CertificatePem(world().client.cert.get())},
      {"line break", text.substr(0, 64) + "\n" + text.substr(64)},
  };
  for (const auto &c : cases) EXPECT_EQ(ParseCertificateText(c.text), nullptr) << c.name;
}

// --- Identity texts -------------------------------------------------------------------------------------

TEST(IdentityTexts, FingerprintIsSixtyFourUpperCaseHexDigits) {
  const std::string f = CertificateFingerprint(world().server.cert.get());
  EXPECT_EQ(f.size(), 64u);
  EXPECT_EQ(f.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(f, CertificateFingerprint(world().client.cert.get()));
}

TEST(IdentityTexts, SerialNeverReadsAsZeroOrMinusOne) {
  // The engine reads answer field 35 as a number: 0 asks for an upload, -1 refuses.
  for (int i = 0; i < 20; ++i) {
    Party p = Issue("c" + std::to_string(i), Role::kClient, &world().ca);
    const std::string serial = CertificateSerial(p.cert.get());
    ASSERT_FALSE(serial.empty());
    EXPECT_NE(serial[0], '0');
    EXPECT_EQ(serial.find_first_not_of("0123456789"), std::string::npos) << serial;
    EXPECT_LE(serial.size(), 31u) << "the engine keeps 31 characters of it";
  }
}

TEST(IdentityTexts, DetailNamesSerialAndCommonNameWithoutSeparators) {
  const struct {
    const char *cn;
    const char *shown;
  } cases[] = {
      {"alice", "alice"},
      {"a|b#c,d;e", "a_b_c_d_e"},
      {"\xe5\xbc\xa0\xe4\xb8\x89", "______"},  // UTF-8 of a Chinese name, byte for byte
      {"with space", "with space"},
  };
  for (const auto &c : cases) {
    Party p = Issue(c.cn, Role::kClient, &world().ca);
    EXPECT_EQ(CertificateDetail(p.cert.get()), "SN=" + CertificateSerial(p.cert.get()) + ";CN=" + c.shown);
  }
}

// --- Chains ---------------------------------------------------------------------------------------------

TEST(Chains, OnlyLeavesOfTheCaWithinTheirValidityPass) {
  const std::time_t now = std::time(nullptr);
  Party expired = Issue("old", Role::kServer, &world().ca, KeyKind::kEcP256, -86400 * 10, -86400);
  Party early = Issue("early", Role::kServer, &world().ca, KeyKind::kEcP256, 86400, 86400 * 10);
  const struct {
    const char *name;
    X509 *cert;
    X509 *ca;
    std::time_t at;
    ChainCheck expected;
  } cases[] = {
      {"server", world().server.cert.get(), world().ca.cert.get(), now, ChainCheck::kValid},
      {"client", world().client.cert.get(), world().ca.cert.get(), now, ChainCheck::kValid},
      {"another CA's leaf", world().stranger.cert.get(), world().ca.cert.get(), now, ChainCheck::kNotIssued},
      {"the CA itself", world().ca.cert.get(), world().ca.cert.get(), now, ChainCheck::kNotIssued},
      {"a CA for the leaf's CA", world().server.cert.get(), world().otherCa.cert.get(), now, ChainCheck::kNotIssued},
      {"expired", expired.cert.get(), world().ca.cert.get(), now, ChainCheck::kExpired},
      {"not yet valid", early.cert.get(), world().ca.cert.get(), now, ChainCheck::kNotYetValid},
      {"checked after it ends", world().server.cert.get(), world().ca.cert.get(), now + 86400L * 31,
       ChainCheck::kExpired},
  };
  for (const auto &c : cases) EXPECT_EQ(CheckIssuedBy(c.cert, c.ca, c.at), c.expected) << c.name;
}

// --- Private keys ---------------------------------------------------------------------------------------

TEST(PrivateKeys, OpenOnlyWithTheirPassword) {
  const std::string pem = EncryptedKeyPem(world().client.key.get(), "s3cret");
  ASSERT_NE(pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
  PrivateKey key;
  EXPECT_EQ(OpenEncryptedKeyPem(pem, "s3cret", &key), KeyOpen::kOpened);
  EXPECT_TRUE(KeyMatchesCertificate(key.get(), world().client.cert.get()));
  EXPECT_FALSE(KeyMatchesCertificate(key.get(), world().server.cert.get()));

  EXPECT_EQ(OpenEncryptedKeyPem(pem, "s3creT", &key), KeyOpen::kWrongPassword);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(OpenEncryptedKeyPem(pem, "", &key), KeyOpen::kWrongPassword);
  EXPECT_EQ(OpenEncryptedKeyPem("garbage", "s3cret", &key), KeyOpen::kMalformed);
  EXPECT_EQ(OpenEncryptedKeyPem(PlainKeyPem(world().client.key.get()), "s3cret", &key), KeyOpen::kMalformed)
      << "an unprotected key is not the encrypted form";
}

TEST(PrivateKeys, NoKeyIsWrittenWithoutPassword) {
  EXPECT_EQ(EncryptedKeyPem(world().client.key.get(), ""), "");
}

TEST(PrivateKeys, PlainKeysParseButEncryptedOnesAreNotPromptedFor) {
  PrivateKey key = ParsePlainKeyPem(PlainKeyPem(world().server.key.get()));
  EXPECT_TRUE(KeyMatchesCertificate(key.get(), world().server.cert.get()));
  EXPECT_EQ(ParsePlainKeyPem(EncryptedKeyPem(world().server.key.get(), "pw")), nullptr);
}

// --- Signatures -----------------------------------------------------------------------------------------

TEST(Signatures, VerifyOnlyTheSignedBytesWithTheSignersCertificate) {
  const std::string data("AB\0CD", 5);
  for (Party *signer : {&world().client, &world().rsaClient}) {
    std::string signature;
    ASSERT_TRUE(SignText(signer->key.get(), data, &signature));
    EXPECT_EQ(signature.find_first_of("|#,\r\n"), std::string::npos);
    EXPECT_TRUE(VerifyText(signer->cert.get(), data, signature, kAlgorithmSha256));

    std::string tampered;
    ASSERT_TRUE(FromBase64(signature, &tampered));
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x10);
    const struct {
      const char *name;
      X509 *cert;
      std::string data;
      std::string signature;
      int algorithm;
    } bad[] = {
        {"other data", signer->cert.get(), "AB", signature, kAlgorithmSha256},
        {"other certificate", world().server.cert.get(), data, signature, kAlgorithmSha256},
        {"other algorithm", signer->cert.get(), data, signature, 2},
        {"tampered", signer->cert.get(), data, Base64(tampered), kAlgorithmSha256},
        {"not base64", signer->cert.get(), data, signature + "!", kAlgorithmSha256},
        {"empty", signer->cert.get(), data, "", kAlgorithmSha256},
    };
    for (const auto &b : bad) EXPECT_FALSE(VerifyText(b.cert, b.data, b.signature, b.algorithm)) << b.name;
  }
}

TEST(Signatures, AnEcSignatureTextIsShort) {
  std::string signature;
  ASSERT_TRUE(SignText(world().client.key.get(), "sign me", &signature));
  EXPECT_LE(signature.size(), 96u);
}

// --- Digital envelopes ----------------------------------------------------------------------------------

TEST(Envelopes, OpenOnlyForTheirRecipient) {
  const std::string plain = std::string("12345678") + "p\xc3\xa4ss|word";
  for (Party *recipient : {&world().client, &world().rsaClient, &world().server}) {
    std::string envelope;
    ASSERT_TRUE(SealEnvelope(recipient->cert.get(), plain, &envelope));
    EXPECT_EQ(envelope.find_first_of("|#,\r\n"), std::string::npos);
    std::string opened;
    ASSERT_TRUE(OpenEnvelope(recipient->key.get(), recipient->cert.get(), envelope, &opened));
    EXPECT_EQ(opened, plain);

    EXPECT_FALSE(OpenEnvelope(world().stranger.key.get(), world().stranger.cert.get(), envelope, &opened));
    EXPECT_EQ(opened, "");
    // The envelope ends with the AES-256-CBC ciphertext. A bit flipped in its next-to-last block flips
    // the same bit of the padding's last byte, so the padding is always wrong; a bit flipped in the last
    // block deciphers that block to noise, whose padding is valid about once in 256 runs: then the
    // envelope still must not give back the plain text.
    std::string der;
    ASSERT_TRUE(FromBase64(envelope, &der));
    std::string padding = der;
    padding[der.size() - 17] = static_cast<char>(padding[der.size() - 17] ^ 0x01);
    EXPECT_FALSE(OpenEnvelope(recipient->key.get(), recipient->cert.get(), Base64(padding), &opened));
    std::string lastBlock = der;
    lastBlock[der.size() - 5] = static_cast<char>(lastBlock[der.size() - 5] ^ 0x01);
    opened.clear();
    OpenEnvelope(recipient->key.get(), recipient->cert.get(), Base64(lastBlock), &opened);
    EXPECT_NE(opened, plain);
    EXPECT_FALSE(OpenEnvelope(recipient->key.get(), recipient->cert.get(), "not an envelope", &opened));
  }
}

// OpenSSL's own CMS, both ways, on DER.
std::string CmsSeal(X509 *recipient, const std::string &plain, unsigned flags = 0) {
  STACK_OF(X509) *recipients = sk_X509_new_null();
  sk_X509_push(recipients, recipient);
  BIO *in = BIO_new_mem_buf(plain.data(), static_cast<int>(plain.size()));
  CMS_ContentInfo *cms = CMS_encrypt(recipients, in, EVP_aes_256_cbc(), CMS_BINARY | flags);
  sk_X509_free(recipients);
  BIO_free(in);
  unsigned char *der = nullptr;
  const int n = cms == nullptr ? 0 : i2d_CMS_ContentInfo(cms, &der);
  CMS_ContentInfo_free(cms);
  std::string bytes(reinterpret_cast<char *>(der), n > 0 ? static_cast<size_t>(n) : 0);
  OPENSSL_free(der);
  return bytes;
}
bool CmsOpen(EVP_PKEY *key, X509 *cert, const std::string &der, std::string *plain) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  BIO *out = BIO_new(BIO_s_mem());
  const bool ok = cms != nullptr && CMS_decrypt(cms, key, cert, nullptr, out, CMS_BINARY) == 1;
  char *data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  plain->assign(data == nullptr ? "" : data, n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  return ok;
}

// The form of a DER text: every element's tag, class and length, and the content of those that are the
// same in every envelope of one recipient (all but bit and octet strings and the enciphered content).
std::string Shape(const unsigned char *p, long size, int depth = 0) {
  std::string shape;
  const unsigned char *end = p + size;
  while (p < end) {
    long length = 0;
    int tag = 0;
    int xclass = 0;
    const unsigned char *start = p;
    const int form = ASN1_get_object(&p, &length, &tag, &xclass, end - p);
    if ((form & 0x80) != 0 || form == 0x21) return shape + "!";
    shape += std::to_string(depth) + ":" + std::to_string(xclass) + "/" + std::to_string(tag) + "/" +
             std::to_string(p - start) + "+" + std::to_string(length);
    if ((form & V_ASN1_CONSTRUCTED) != 0) {
      shape += "{" + Shape(p, length, depth + 1) + "}";
    } else if (xclass == V_ASN1_UNIVERSAL && tag != V_ASN1_BIT_STRING && tag != V_ASN1_OCTET_STRING) {
      shape += "=" + std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(length));
    }
    shape += " ";
    p += length;
  }
  return shape;
}
std::string Shape(const std::string &der) {
  return Shape(reinterpret_cast<const unsigned char *>(der.data()), static_cast<long>(der.size()));
}

TEST(Envelopes, AgreeWithOpenSslsCmsInBothDirectionsAndInForm) {
  for (const int size : {0, 1, 15, 16, 17, 135}) {
    const std::string plain = "12345678" + std::string(static_cast<size_t>(size), 'q');
    for (Party *party : {&world().client, &world().server, &world().rsaClient}) {
      std::string ours;
      ASSERT_TRUE(SealEnvelope(party->cert.get(), plain, &ours));
      std::string der;
      ASSERT_TRUE(FromBase64(ours, &der));
      std::string opened;
      ASSERT_TRUE(CmsOpen(party->key.get(), party->cert.get(), der, &opened)) << size;
      EXPECT_EQ(opened, plain);

      const std::string theirs = CmsSeal(party->cert.get(), plain);
      ASSERT_FALSE(theirs.empty());
      ASSERT_TRUE(OpenEnvelope(party->key.get(), party->cert.get(), Base64(theirs), &opened)) << size;
      EXPECT_EQ(opened, plain);
      // Element for element what OpenSSL's CMS makes, down to the lengths.
      EXPECT_EQ(Shape(der), Shape(theirs)) << size;
      // Another form (the recipient named by its key identifier) is still OpenSSL's CMS's to open.
      const std::string byKeyId = CmsSeal(party->cert.get(), plain, CMS_USE_KEYID);
      ASSERT_FALSE(byKeyId.empty());
      ASSERT_TRUE(OpenEnvelope(party->key.get(), party->cert.get(), Base64(byKeyId), &opened)) << size;
      EXPECT_EQ(opened, plain);
    }
  }
}

TEST(Envelopes, APreparedRecipientSealsEachTimeWithAFreshKey) {
  const PreparedRecipient recipient = PrepareRecipient(world().server.cert.get());
  ASSERT_NE(recipient, nullptr);
  std::string first, second, opened;
  ASSERT_TRUE(SealEnvelope(recipient.get(), "12345678pw", &first));
  ASSERT_TRUE(SealEnvelope(recipient.get(), "12345678pw", &second));
  EXPECT_NE(first.substr(0, 120), second.substr(0, 120));  // the originator's key comes early
  for (const std::string *envelope : {&first, &second}) {
    ASSERT_TRUE(OpenEnvelope(world().server.key.get(), world().server.cert.get(), *envelope, &opened));
    EXPECT_EQ(opened, "12345678pw");
  }
  EXPECT_EQ(PrepareRecipient(nullptr), nullptr);
  std::string envelope = "x";
  EXPECT_FALSE(SealEnvelope(static_cast<EnvelopeRecipient *>(nullptr), "12345678pw", &envelope));
  EXPECT_EQ(envelope, "");
}

TEST(Envelopes, AnOriginatorKeyOffTheCurveDoesNotOpen) {
  std::string envelope;
  ASSERT_TRUE(SealEnvelope(world().client.cert.get(), "12345678pw", &envelope));
  std::string der;
  ASSERT_TRUE(FromBase64(envelope, &der));
  const size_t point = der.find(std::string("\x03\x42\x00\x04", 4));
  ASSERT_NE(point, std::string::npos);
  der[point + 4 + 64] = static_cast<char>(der[point + 4 + 64] ^ 0x01);  // the last byte of y
  std::string opened = "x";
  EXPECT_FALSE(OpenEnvelope(world().client.key.get(), world().client.cert.get(), Base64(der), &opened));
  EXPECT_EQ(opened, "");
}

TEST(Envelopes, TheLargestLoginEnvelopeFitsTheSignatureRecord) {
  // The client seals the decimal code and the password (at most 127 characters) and sends the envelope
  // in the 1023-character signature record "signature#envelope#method#codeLength#".
  const std::string plain = "99999999" + std::string(127, 'p');
  std::string envelope;
  ASSERT_TRUE(SealEnvelope(world().server.cert.get(), plain, &envelope));
  std::string signature;
  ASSERT_TRUE(SignText(world().client.key.get(), "0123456789012345678901234567890", &signature));
  const std::string record = signature + "#" + envelope + "#2#8#";
  EXPECT_LE(record.size(), 1023u);
}

// --- The proof for the key text -------------------------------------------------------------------------

struct KnownProof {
  const char *name;
  const char *key;
  int plainLength;
  const char *plain;
  const char *proof;
};
const KnownProof kKnownProofs[] = {
#include "known_answers.inc"
};

TEST(Proofs, MatchTheCryptoLibrarysKnownAnswers) {
  for (const KnownProof &k : kKnownProofs) {
    std::string proofBytes;
    ASSERT_TRUE(FromBase64(k.proof, &proofBytes));
    const std::string iv = proofBytes.substr(0, kProofIvSize);
    EXPECT_EQ(EncipherForKeyTextWithIv(std::string(k.plain, static_cast<size_t>(k.plainLength)), k.key, iv), k.proof)
        << k.name;
  }
}

TEST(Proofs, TheLinuxLibraryDeciphersFreshProofs) {
  const std::string challenge("\x01\xff\x7f\x80Zq", 6);
  const std::string a = EncipherForKeyText(challenge, "refca-proof-key");
  const std::string b = EncipherForKeyText(challenge, "refca-proof-key");
  EXPECT_NE(a, b) << "a fresh IV each time";
  for (const std::string &proof : {a, b}) {
    unsigned char bytes[256] = {};
    int count = sizeof bytes;
    ASSERT_EQ(xPEMDecode(proof.c_str(), static_cast<int>(proof.size()), bytes, &count), 0);
    unsigned char plain[128] = {};
    int size = sizeof plain;
    ASSERT_EQ(xDecryptData(bytes, count, plain, &size, "refca-proof-key"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(plain)), challenge);
  }
}

TEST(Proofs, TheChallengeEndsAtItsFirstZeroByte) {
  std::string challenge;
  ASSERT_TRUE(ChallengeFromText(Base64(std::string("AB\0DEFGH", 8)), &challenge));
  EXPECT_EQ(challenge, "AB");
  ASSERT_TRUE(ChallengeFromText(Base64("ABCDEFGH"), &challenge));
  EXPECT_EQ(challenge, "ABCDEFGH");
  ASSERT_TRUE(ChallengeFromText(Base64(std::string(8, '\0')), &challenge));
  EXPECT_EQ(challenge, "");
  EXPECT_FALSE(ChallengeFromText(Base64("ABCDEFG"), &challenge)) << "seven bytes";
  EXPECT_FALSE(ChallengeFromText("QUJDREVGR0g", &challenge)) << "not canonical";
}

// --- Files ----------------------------------------------------------------------------------------------

TEST(Files, ReplaceLeavesNoTemporaryAndKeyTextsLoseTheirLineBreak) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("nvx_pki_files_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(MakeFolder((folder / "a" / "b").string()));
  const std::string path = JoinPath((folder / "a" / "b").string(), "f.txt");
  ASSERT_TRUE(ReplaceFile(path, "one\n", 0600));
  ASSERT_TRUE(ReplaceFile(path, "two\r\n", 0600));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path, &bytes));
  EXPECT_EQ(KeyTextOf(bytes), "two");
  EXPECT_FALSE(std::filesystem::exists(TemporaryPathOf(path)));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(ReplaceFile(JoinPath((folder / "missing").string(), "f.txt"), "x", 0600));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace nvx::pki
