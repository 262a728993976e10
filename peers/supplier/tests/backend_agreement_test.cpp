// The libgcrypt/libksba back end against OpenSSL (peers/pki, the simulator's library): each reads what
// the other writes (keys, signatures, envelopes), and both give the same texts and chain results for the
// same certificates.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "backend.h"
#include "plugin_fixture.h"

namespace nvx::refca::test {
namespace {

// Goes through PEM text, so the back end parses the certificate itself and shares no object with
// OpenSSL. The result is owned by the caller.
backend::Certificate Ours(const Party &p) { return backend::ParseCertificatePem(pki::CertificatePem(p.cert.get())); }

// Has OpenSSL encrypt the party's key under "pw" and the back end open it. The expectation does
// not stop the test, so a failed opening is reported here and the key is returned as it stands.
backend::PrivateKey OurKey(const Party &p) {
  backend::PrivateKey key;
  EXPECT_EQ(backend::OpenEncryptedKeyPem(pki::EncryptedKeyPem(p.key.get(), "pw"), "pw", &key), backend::KeyOpen::kOpened);
  return key;
}

TEST(BackendAgreement, CertificatesGiveTheSameTexts) {
  for (const Party *p : {&Pki().ca, &Pki().server, &Pki().client, &Pki().expiredServer}) {
    backend::Certificate cert = Ours(*p);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(backend::CertificatePem(cert.get()), pki::CertificatePem(p->cert.get()));
    EXPECT_EQ(backend::CertificateText(cert.get()), pki::CertificateText(p->cert.get()));
    EXPECT_EQ(backend::CertificateFingerprint(cert.get()), pki::CertificateFingerprint(p->cert.get()));
    EXPECT_EQ(backend::CertificateDetail(cert.get()), pki::CertificateDetail(p->cert.get()));
    // The other direction: text written by OpenSSL is parsed here, and the fingerprint shows that
    // the same certificate came back.
    backend::Certificate again = backend::ParseCertificateText(pki::CertificateText(p->cert.get()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(backend::CertificateFingerprint(again.get()), pki::CertificateFingerprint(p->cert.get()));
  }
  const std::string text = pki::CertificateText(Pki().server.cert.get());
  EXPECT_EQ(backend::ParseCertificateText(text + "AAAA"), nullptr) << "bytes after the certificate";
  // Dropping four characters removes the last base64 group, so the text stays well grouped but the
  // certificate inside ends early.
  EXPECT_EQ(backend::ParseCertificateText(text.substr(0, text.size() - 4)), nullptr);
  EXPECT_EQ(backend::ParseCertificateText(""), nullptr);
}

TEST(BackendAgreement, ChainChecksGiveTheSameResults) {
  const std::time_t now = std::time(nullptr);
  // Pairs of certificate and supposed issuer. Besides the good pairs there are a wrong issuer on
  // either side, both kinds of date failure, the CA as its own issuer and a server certificate
  // used as an issuer.
  const struct {
    const Party *cert;
    const Party *ca;
  } cases[] = {{&Pki().server, &Pki().ca},        {&Pki().client, &Pki().ca},
               {&Pki().foreignServer, &Pki().ca}, {&Pki().server, &Pki().foreignCa},
               {&Pki().expiredServer, &Pki().ca}, {&Pki().futureServer, &Pki().ca},
               {&Pki().ca, &Pki().ca},            {&Pki().server, &Pki().server}};
  for (const auto &c : cases) {
    const pki::ChainCheck theirs = pki::CheckIssuedBy(c.cert->cert.get(), c.ca->cert.get(), now);
    const backend::ChainCheck ours = backend::CheckIssuedBy(Ours(*c.cert).get(), Ours(*c.ca).get(), now);
    // The two enums are separate types and are compared by number, so their enumerators must keep
    // the same values in both libraries.
    EXPECT_EQ(static_cast<int>(ours), static_cast<int>(theirs))
        << pki::CertificateDetail(c.cert->cert.get()) << " of " << pki::CertificateDetail(c.ca->cert.get());
  }
  // Within the validity (30 days), after it, before it.
  backend::Certificate server = Ours(Pki().server);
  backend::Certificate ca = Ours(Pki().ca);
  // Server and CA are valid from one day before they were made until 30 days after. Day 29 is
  // therefore inside, day 31 past the end, and two days ago before the start.
  EXPECT_EQ(backend::CheckIssuedBy(server.get(), ca.get(), now + 86400L * 29), backend::ChainCheck::kValid);
  EXPECT_EQ(backend::CheckIssuedBy(server.get(), ca.get(), now + 86400L * 31), backend::ChainCheck::kExpired);
  EXPECT_EQ(backend::CheckIssuedBy(server.get(), ca.get(), now - 86400L * 2), backend::ChainCheck::kNotYetValid);
}

TEST(BackendAgreement, KeysOpenOnEitherSide) {
  backend::PrivateKey ours = OurKey(Pki().client);
  ASSERT_NE(ours, nullptr);
  EXPECT_TRUE(backend::KeyMatchesCertificate(ours.get(), Ours(Pki().client).get()));
  EXPECT_FALSE(backend::KeyMatchesCertificate(ours.get(), Ours(Pki().otherClient).get()));

  // A key re-encrypted here (a password changed on Windows) opens with OpenSSL under the new password only.
  const std::string pem = backend::EncryptedKeyPem(ours.get(), "new pw");
  pki::PrivateKey theirs;
  // The wrong password is tried first; the same PEM then opens with the right one, so the refusal
  // came from the password and not from a damaged file.
  EXPECT_EQ(pki::OpenEncryptedKeyPem(pem, "old pw", &theirs), pki::KeyOpen::kWrongPassword);
  ASSERT_EQ(pki::OpenEncryptedKeyPem(pem, "new pw", &theirs), pki::KeyOpen::kOpened);
  EXPECT_TRUE(pki::KeyMatchesCertificate(theirs.get(), Pki().client.cert.get()));
  // An empty password gives an empty text instead of a key file.
  EXPECT_EQ(backend::EncryptedKeyPem(ours.get(), ""), "");

  backend::PrivateKey again;
  EXPECT_EQ(backend::OpenEncryptedKeyPem(pem, "old pw", &again), backend::KeyOpen::kWrongPassword);
  EXPECT_EQ(backend::OpenEncryptedKeyPem(pem, "new pw", &again), backend::KeyOpen::kOpened);
  // The variable still holds the key opened just above, so the null check that follows shows that
  // a failed opening also drops an earlier key.
  EXPECT_EQ(backend::OpenEncryptedKeyPem("not a key", "new pw", &again), backend::KeyOpen::kMalformed);
  EXPECT_EQ(again, nullptr);
  // A well-formed key of a kind this back end does not use is not a wrong password.
  EXPECT_EQ(backend::OpenEncryptedKeyPem(pki::EncryptedKeyPem(Pki().rsaClient.key.get(), "pw"), "pw", &again),
            backend::KeyOpen::kMalformed);
}

// A key file asking for PBKDF2 iterations beyond the bound (1,000,000) is refused unopened.
TEST(BackendAgreement, KeyFilesAskForAtMostAMillionIterations) {
  // The last accepted count and the first refused one.
  for (const int iterations : {1000000, 1000001}) {
    PKCS8_PRIV_KEY_INFO *info = EVP_PKEY2PKCS8(Pki().client.key.get());
    // With -1 as the algorithm OpenSSL uses PBES2, deriving the key by PBKDF2 with the given
    // iteration count; the null salt makes it draw a random one. The 2 is the length of "pw".
    X509_SIG *sealed = PKCS8_encrypt(-1, EVP_aes_256_cbc(), "pw", 2, nullptr, 0, iterations, info);
    PKCS8_PRIV_KEY_INFO_free(info);
    ASSERT_NE(sealed, nullptr);
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8(bio, sealed);
    X509_SIG_free(sealed);
    char *data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied into pem before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    const std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    backend::PrivateKey key;
    EXPECT_EQ(backend::OpenEncryptedKeyPem(pem, "pw", &key),
              iterations <= 1000000 ? backend::KeyOpen::kOpened : backend::KeyOpen::kMalformed)
        << iterations;
  }
}

TEST(BackendAgreement, SignaturesVerifyOnEitherSide) {
  backend::PrivateKey key = OurKey(Pki().client);
  backend::Certificate cert = Ours(Pki().client);
  std::string ours;
  // The client's key is an elliptic curve key, and two libraries need not give equal ECDSA
  // signatures for the same text. The test therefore verifies each signature on the other side
  // instead of comparing them.
  ASSERT_TRUE(backend::SignText(key.get(), "challenge", &ours));
  EXPECT_TRUE(pki::VerifyText(Pki().client.cert.get(), "challenge", ours, pki::kAlgorithmSha256));
  EXPECT_FALSE(pki::VerifyText(Pki().client.cert.get(), "challengE", ours, pki::kAlgorithmSha256));
  EXPECT_TRUE(backend::VerifyText(cert.get(), "challenge", ours, backend::kAlgorithmSha256));

  std::string theirs;
  ASSERT_TRUE(pki::SignText(Pki().client.key.get(), "challenge", &theirs));
  EXPECT_TRUE(backend::VerifyText(cert.get(), "challenge", theirs, backend::kAlgorithmSha256));
  EXPECT_FALSE(backend::VerifyText(cert.get(), "challengE", theirs, backend::kAlgorithmSha256));
  EXPECT_FALSE(backend::VerifyText(Ours(Pki().otherClient).get(), "challenge", theirs, backend::kAlgorithmSha256));
  // The signature itself is good; the unknown algorithm number alone makes the answer false.
  EXPECT_FALSE(backend::VerifyText(cert.get(), "challenge", theirs, 2));
  EXPECT_FALSE(backend::VerifyText(cert.get(), "challenge", theirs + "AAAA", backend::kAlgorithmSha256));
}

TEST(BackendAgreement, EnvelopesOpenOnEitherSide) {
  backend::PrivateKey key = OurKey(Pki().client);
  backend::Certificate cert = Ours(Pki().client);
  // The lengths are 16, 0, 15, 16 and 1000 bytes. 15 and 16 lie on either side of a 16-byte block,
  // where block padding grows from one byte to a whole block.
  for (const std::string &plain : {std::string("12345678password"), std::string(), std::string(15, 'x'),
                                  std::string(16, 'y'), std::string(1000, 'z')}) {
    std::string ours;
    ASSERT_TRUE(backend::SealEnvelope(cert.get(), plain, &ours));
    std::string opened;
    ASSERT_TRUE(pki::OpenEnvelope(Pki().client.key.get(), Pki().client.cert.get(), ours, &opened)) << plain.size();
    EXPECT_EQ(opened, plain);
    ASSERT_TRUE(backend::OpenEnvelope(key.get(), cert.get(), ours, &opened));
    EXPECT_EQ(opened, plain);

    std::string theirs;
    ASSERT_TRUE(pki::SealEnvelope(Pki().client.cert.get(), plain, &theirs));
    ASSERT_TRUE(backend::OpenEnvelope(key.get(), cert.get(), theirs, &opened)) << plain.size();
    EXPECT_EQ(opened, plain);
  }
  // The other client has the same CA, so the recipient must be told apart by more than the issuer.
  // A refused envelope leaves the output empty.
  std::string forOther;
  ASSERT_TRUE(pki::SealEnvelope(Pki().otherClient.cert.get(), "secret", &forOther));
  std::string opened;
  EXPECT_FALSE(backend::OpenEnvelope(key.get(), cert.get(), forOther, &opened));
  EXPECT_EQ(opened, "");
  // Well-formed base64 that holds no envelope.
  EXPECT_FALSE(backend::OpenEnvelope(key.get(), cert.get(), "QUJD", &opened));
}

}  // namespace
}  // namespace nvx::refca::test
