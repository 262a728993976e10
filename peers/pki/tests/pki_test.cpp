// The reference PKI as both sides use it: a CA and certificates made here, then every text and check
// that the plug-in and the simulator exchange.
#include <gtest/gtest.h>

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
