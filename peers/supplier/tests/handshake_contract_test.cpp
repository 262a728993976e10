// The server's side (nvx_pki's server_side.h) against the plug-in and the crypto library, step by step
// as the engine carries the texts between them: what peers/supplier/README.md tells the server to do
// must pass every check of the client.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "crypto.h"
#include "files.h"
#include "plugin_fixture.h"
#include "server_side.h"
#include "supplier_plugin.h"

namespace nvx::refca::test {
namespace {

// Gives each test both ends of the handshake: the plug-in opened on the client folder, and the
// server's credentials with its record of the client alice, loaded from a sim subfolder. Both
// sides are built from the same Pki() material, so what one side makes the other must accept.
class HandshakeContractTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    server = folder / "sim";
    std::filesystem::create_directories(server / "clients");
    Write(server / "server.crt", pki::CertificatePem(Pki().server.cert.get()));
    Write(server / "server.key", pki::PlainKeyPem(Pki().server.key.get()));
    Write(server / "ca.crt", pki::CertificatePem(Pki().ca.cert.get()));
    Write(server / "clients" / "alice.crt", pki::CertificatePem(Pki().client.cert.get()));
    // The file ends in a newline that is not part of the key text; the first test expects
    // alice.keyText without it.
    Write(server / "clients" / "alice.proof.key", std::string(kProofKey) + "\n");
    std::string why;
    // Loading has to follow the writes above, since both loaders read these files from disk.
    ASSERT_TRUE(pki::LoadServerCredentials(server.string(), &credentials, &why)) << why;
    ASSERT_TRUE(pki::LoadKnownClient(server.string(), "alice", &alice, &why)) << why;
    Open();
  }

  static void Write(const std::filesystem::path &path, const std::string &bytes) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be read straight afterwards.
    std::ofstream(path.string(), std::ios::binary) << bytes;
  }

  // The challenge and request field 16, as the engine's MakeChallenge makes them.
  static void Challenge(const unsigned char *bytes, char challenge[9], char field16[64]) {
    // Nine zero bytes with eight copied over them keep challenge[8] a NUL, so strlen(challenge) is
    // at most 8. A zero byte inside the eight ends the string earlier, while field16 still encodes
    // all eight.
    std::memset(challenge, 0, 9);
    std::memcpy(challenge, bytes, 8);
    char text[32] = {};
    int size = sizeof text;
    xPEMEncode(bytes, 8, text, &size);
    std::snprintf(field16, 64, "%s", text);
  }

  std::filesystem::path server;
  pki::ServerCredentials credentials;
  pki::KnownClient alice;
};

// The zero bytes are the point of these samples: strlen of the resulting challenge is 8, 2 and 0,
// and the server has to arrive at the same shortened text from field 16 alone.
const unsigned char kChallenges[][8] = {
    {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80},
    {0x41, 0x42, 0x00, 0x44, 0x45, 0x46, 0x47, 0x48},  // the engine keeps "AB"
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07},  // and here nothing
};

TEST_F(HandshakeContractTest, TheProofForTheKeyTextPassesTheEnginesCheck) {
  EXPECT_EQ(alice.keyText, kProofKey);
  for (const auto &bytes : kChallenges) {
    char challenge[9];
    char field16[64];
    Challenge(bytes, challenge, field16);
    // The server works only from the encoded field and its stored key text; it is not given the
    // shortened challenge.
    const std::string proof = pki::ProofForKeyText(field16, alice.keyText);
    ASSERT_FALSE(proof.empty());
    ASSERT_LE(proof.size(), 255u);
    // CheckChallengeAnswer: decode, the kind-2 key, decipher, compare up to and with the NUL.
    unsigned char decoded[256] = {};
    // Goes in as the buffer's capacity; its value after the call is the length handed to
    // xDecryptData.
    int count = sizeof decoded;
    xPEMDecode(proof.c_str(), static_cast<int>(proof.size()), decoded, &count);
    char key[64] = {};
    // The plug-in supplies the key from its own folder, so this also shows that client and server
    // hold the same key text.
    ASSERT_TRUE(Yes(GetcustCertDetail(key, sizeof key, 2, error, sizeof error))) << error;
    unsigned char plain[128] = {};
    int size = sizeof plain;
    xDecryptData(decoded, count, plain, &size, key);
    // The length includes the NUL: 9 bytes for the first sample, 3 for "AB" and 1 for the empty
    // challenge. A proof made over all eight raw bytes would fail on the second sample, where 0x44
    // follows the NUL.
    EXPECT_EQ(std::memcmp(plain, challenge, std::strlen(challenge) + 1), 0) << field16;
  }
  // A field that does not decode yields an empty proof, not one over garbage.
  EXPECT_EQ(pki::ProofForKeyText("not base64", alice.keyText), "");
}

TEST_F(HandshakeContractTest, TheServersSignatureOfTheChallengeVerifies) {
  for (const auto &bytes : kChallenges) {
    char challenge[9];
    char field16[64];
    Challenge(bytes, challenge, field16);
    const std::string proof = pki::ProofSignature(credentials.key.get(), field16);
    ASSERT_FALSE(proof.empty());
    ASSERT_LE(proof.size(), 255u) << "the engine keeps 255 characters of answer field 31";
    // The client verifies over strlen(challenge) bytes, that is 8, 2 and 0. The signature must
    // therefore cover the shortened text, even when it is empty.
    EXPECT_TRUE(Yes(VerifySignData(challenge, static_cast<int>(std::strlen(challenge)), proof.c_str(),
                                   static_cast<int>(proof.size()), pki::kAlgorithmSha256, error, sizeof error)))
        << field16 << ": " << error;
  }
}

TEST_F(HandshakeContractTest, TheClientsSignatureAndEnvelopesRoundTrip) {
  // Exactly 31 characters, the longest source the text itself speaks of.
  const std::string signSource = "S0URCE-of-31-characters-at-most";
  char signature[1024] = {};
  int size = sizeof signature;
  int number = 0;
  ASSERT_TRUE(Yes(SignData(signSource.c_str(), static_cast<int>(signSource.size()), signature, &size, &number, error,
                           sizeof error)));
  // The number SignData gave out goes to the server's check unchanged, together with the
  // signature.
  EXPECT_TRUE(pki::VerifyText(alice.certificate.get(), signSource, signature, number));

  // SignForLogin in mode 2: the code from xGenRandom, the envelope text "%d%s".
  int x = -1;
  xGenRandom(&x);
  char code[9] = {};
  // The buffer holds 8 characters and the NUL. The split below relies on the whole number fitting:
  // digits cut off here would end up at the front of the password.
  std::snprintf(code, sizeof code, "%d", x);
  const std::string password = "pass|word #1";
  const std::string envelopeText = std::to_string(x) + password;
  char envelope[1024] = {};
  // The size is passed by pointer, so it is set back to the full capacity before each call that
  // fills a buffer.
  size = sizeof envelope;
  ASSERT_TRUE(Yes(Envelope(1, envelopeText.c_str(), static_cast<int>(envelopeText.size()), envelope, &size, error,
                           sizeof error)));

  std::string opened;
  ASSERT_TRUE(pki::OpenEnvelope(credentials.key.get(), credentials.certificate.get(), envelope, &opened));
  std::string serverCode;
  std::string serverPassword;
  // The text has no separator, so the server needs the code's length. If x were 4711, the text
  // would be "4711pass|word #1" and a length of 4 would give "4711" and "pass|word #1".
  ASSERT_TRUE(pki::SplitEnvelopeText(opened, static_cast<int>(std::strlen(code)), &serverCode, &serverPassword));
  EXPECT_EQ(serverCode, code);
  EXPECT_EQ(serverPassword, password) << "the whole number is the code: the rest is the password";

  std::string reply;
  // The reply is sealed for the client's certificate and starts with the code the server took out,
  // which ties it to this request.
  ASSERT_TRUE(pki::SealEnvelope(alice.certificate.get(), serverCode + "payload", &reply));
  // Leaves room for the NUL in a 1024-byte buffer.
  ASSERT_LE(reply.size(), 1023u);
  char replyOpened[1024] = {};
  size = sizeof replyOpened;
  ASSERT_TRUE(Yes(Envelope(2, reply.c_str(), static_cast<int>(reply.size()), replyOpened, &size, error, sizeof error)));
  EXPECT_EQ(std::string(replyOpened), std::string(code) + "payload");
}

TEST_F(HandshakeContractTest, CertificatesTravelInPiecesBothWays) {
  // Upload: 128-character pieces, joined by the server.
  char text[2048] = {};
  int size = sizeof text;
  ASSERT_TRUE(Yes(UpTransCertificate(text, &size, error, sizeof error)));
  std::string joined;
  // Plain concatenation in order must restore the text; the pieces carry no numbering.
  for (const std::string &piece : pki::CutIntoPieces(text, 128)) joined += piece;
  pki::Certificate uploaded = pki::ParseCertificateText(joined);
  ASSERT_NE(uploaded, nullptr);
  EXPECT_EQ(pki::CheckIssuedBy(uploaded.get(), credentials.ca.get(), std::time(nullptr)), pki::ChainCheck::kValid);
  char detail[128] = {};
  ASSERT_TRUE(Yes(GetcustCertDetail(detail, sizeof detail, 1, error, sizeof error)));
  EXPECT_EQ(pki::CertificateDetail(uploaded.get()), detail) << "the server matches it to the phase-1 details";

  // Download: pieces of at most 1023 characters, 2047 in all, joined by the engine.
  std::filesystem::remove(folder / "server.crt");
  const std::string serverText = pki::CertificateText(credentials.certificate.get());
  ASSERT_LE(serverText.size(), 2047u);
  std::string received;
  for (const std::string &piece : pki::CutIntoPieces(serverText, 1023)) received += piece;
  ASSERT_TRUE(Yes(DownLoadCertificate(received.c_str(), static_cast<int>(received.size()), error, sizeof error)))
      << error;
  // The fingerprint comes from the server's credentials, so the result 1 means that the downloaded
  // certificate is the one the server would name.
  EXPECT_EQ(CheckServiceCertValid(pki::CertificateFingerprint(credentials.certificate.get()).c_str(), error,
                                  sizeof error),
            1);
}

TEST(ServerSide, KnownClientsMayLackTheirFilesButNotHaveBrokenOnes) {
  // The process id keeps parallel runs apart, and remove_all clears what an earlier run with the
  // same id may have left.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("nvx_refca_server_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "clients");
  pki::KnownClient client;
  std::string why;
  // An unknown client is not an error: the call succeeds with a null certificate and an empty key
  // text, so callers have to test for these.
  EXPECT_TRUE(pki::LoadKnownClient(folder.string(), "nobody", &client, &why));
  EXPECT_EQ(client.certificate, nullptr);
  EXPECT_EQ(client.keyText, "");
  std::ofstream((folder / "clients" / "broken.crt").string()) << "junk";
  EXPECT_FALSE(pki::LoadKnownClient(folder.string(), "broken", &client, &why));
  pki::ServerCredentials credentials;
  // The folder holds nothing but clients, so loading fails, and the reason must name the missing
  // file.
  EXPECT_FALSE(pki::LoadServerCredentials(folder.string(), &credentials, &why));
  EXPECT_NE(why.find("server.crt"), std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST(ServerSide, EnvelopeTextsSplitOnlyWithinTheirLength) {
  std::string code;
  std::string password;
  EXPECT_TRUE(pki::SplitEnvelopeText("1234pw", 4, &code, &password));
  EXPECT_EQ(code, "1234");
  EXPECT_EQ(password, "pw");
  // Refused are a text shorter than the code, a code length of 9 although the text has 11
  // characters, and a length of 0.
  EXPECT_FALSE(pki::SplitEnvelopeText("123", 4, &code, &password));
  EXPECT_FALSE(pki::SplitEnvelopeText("123456789pw", 9, &code, &password));
  EXPECT_FALSE(pki::SplitEnvelopeText("1234pw", 0, &code, &password));
  // 300 characters make pieces of 128, 128 and 44. The next two lines show that an exact multiple
  // gets no empty last piece and that an empty text gives no piece at all.
  EXPECT_EQ(pki::CutIntoPieces(std::string(300, 'c'), 128).size(), 3u);
  EXPECT_EQ(pki::CutIntoPieces(std::string(256, 'c'), 128).size(), 2u);
  EXPECT_EQ(pki::CutIntoPieces("", 128).size(), 0u);
}

}  // namespace
}  // namespace nvx::refca::test
