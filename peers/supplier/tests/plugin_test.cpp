// Each entry point of the reference plug-in, its success and failure paths, and every output at the
// boundary of the size it is given.
#include <cstring>
#include <ctime>
#include <string>

#include "crypto.h"
#include "files.h"
#include "messages.h"
#include "plugin_fixture.h"
#include "refca.h"
#include "session.h"
#include "supplier_plugin.h"

namespace nvx::refca::test {
namespace {

// An output buffer filled with a sentinel, to see what a call wrote and where it stopped.
struct Out {
  // Larger than the sizes the tests pass to the plug-in, so a write beyond a given size lands in
  // the filler and can be seen.
  char bytes[4096];
  Out() { std::memset(bytes, '?', sizeof bytes); }
  // Stops at the end of the array when no NUL was written; the text is then a run of question
  // marks that matches no expectation.
  std::string Text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
};

std::string Fingerprint(const Party &p) { return pki::CertificateFingerprint(p.cert.get()); }
std::string Text(const Party &p) { return pki::CertificateText(p.cert.get()); }

// --- GetSupplierInfo -------------------------------------------------------------------------------------

TEST(SupplierInfo, ReportsTheCertificateMethodAndItsNames) {
  // Four bytes longer than the structure, as a guard behind it. The filler is not zero, so bytes
  // the call should have cleared stand out as well.
  unsigned char info[NVX_SUPPLIER_INFO_SIZE + 4];
  std::memset(info, 0x5A, sizeof info);
  GetSupplierInfo(info);
  int32_t version = 0;
  int32_t bitmap = 0;
  // Copied out instead of read through an int32_t pointer, because the byte array promises no
  // alignment.
  std::memcpy(&version, info + kInfoVersionOffset, 4);
  std::memcpy(&bitmap, info + NVX_SUPPLIER_INFO_BITMAP_OFFSET, 4);
  EXPECT_EQ(version, kInfoVersion);
  EXPECT_EQ(bitmap, kCertificateMethodBit);
  EXPECT_STREQ(reinterpret_cast<char *>(info + kInfoAppIdOffset), kAppId);
  EXPECT_STREQ(reinterpret_cast<char *>(info + kInfoNameOffset), kSupplierName);
  // Whatever follows the name field up to the end of the structure must be zero.
  for (int i = kInfoNameOffset + kInfoNameSize; i < NVX_SUPPLIER_INFO_SIZE; ++i) EXPECT_EQ(info[i], 0) << i;
  EXPECT_EQ(info[NVX_SUPPLIER_INFO_SIZE], 0x5A) << "nothing beyond the 244 bytes";
}

// --- InitializeSession and ClearSession -------------------------------------------------------------------

TEST_F(PluginTest, OpensWithTheCertificatePassword) {
  char message[512];
  // The filler makes the check for an empty text meaningful: a successful opening has to write the
  // NUL itself.
  std::memset(message, '?', sizeof message);
  EXPECT_TRUE(Yes(InitializeSession(folder.string().c_str(), kPassword, message, sizeof message)));
  EXPECT_STREQ(message, "");
  Out out;
  // A call that needs a session shows that the opening really took effect.
  EXPECT_TRUE(Yes(GetcustCertDetail(out.bytes, 128, 1, error, sizeof error)));
}

TEST_F(PluginTest, RefusesToOpenWithAClearReason) {
  // Keeps the path alive as long as the table below, which holds pointers into it.
  const std::string folderText = folder.string();
  // Each row has one thing wrong and expects its own reason. A missing folder is reported as an
  // unreadable client.crt, the same text as a missing certificate. The wrong password differs from
  // the right one in the case of its last letter.
  const struct {
    const char *name;
    const char *folder;
    const char *password;
    const char *file;        // replaced by bytes, or removed when bytes is null
    const char *bytes;
    std::string expected;
  } cases[] = {
      {"wrong password", folderText.c_str(), "old passworD", nullptr, nullptr, kWrongPassword},
      {"empty password", folderText.c_str(), "", nullptr, nullptr, kWrongPassword},
      {"null password", folderText.c_str(), nullptr, nullptr, nullptr, kWrongPassword},
      {"empty folder", "", kPassword, nullptr, nullptr, kBadFolder},
      {"null folder", nullptr, kPassword, nullptr, nullptr, kBadFolder},
      {"missing folder", "/nonexistent/refca", kPassword, nullptr, nullptr, Format(kReadFile, "client.crt")},
      {"no certificate", folderText.c_str(), kPassword, "client.crt", nullptr, Format(kReadFile, "client.crt")},
      {"bad certificate", folderText.c_str(), kPassword, "client.crt", "junk", Format(kBadFile, "client.crt")},
      {"no CA", folderText.c_str(), kPassword, "ca.crt", nullptr, Format(kReadFile, "ca.crt")},
      {"bad CA", folderText.c_str(), kPassword, "ca.crt", "junk", Format(kBadFile, "ca.crt")},
      {"no key", folderText.c_str(), kPassword, "client.p8", nullptr, Format(kReadFile, "client.p8")},
      {"bad key", folderText.c_str(), kPassword, "client.p8", "junk", Format(kBadFile, "client.p8")},
  };
  for (const auto &c : cases) {
    // The row before may have removed or spoiled a file, so the folder is put back whole.
    WriteFolder(Pki().client, kPassword, true);
    if (c.file != nullptr) {
      if (c.bytes == nullptr) std::filesystem::remove(folder / c.file);
      else Put(c.file, c.bytes);
    }
    char message[512] = {};
    EXPECT_FALSE(Yes(InitializeSession(c.folder, c.password, message, sizeof message))) << c.name;
    EXPECT_EQ(std::string(message), c.expected) << c.name;
    Out out;
    // A failure late in the opening, such as a bad key after a good certificate, must not leave a
    // session that answers calls.
    EXPECT_FALSE(Yes(GetcustCertDetail(out.bytes, 128, 1, error, sizeof error))) << c.name << ": still closed";
  }
}

TEST_F(PluginTest, RefusesAKeyThatIsNotTheCertificates) {
  // The other client's key is sound and opens with the right password, so the comparison with
  // client.crt is what refuses it.
  Put("client.p8", pki::EncryptedKeyPem(Pki().otherClient.key.get(), kPassword));
  char message[512] = {};
  EXPECT_FALSE(Yes(InitializeSession(folder.string().c_str(), kPassword, message, sizeof message)));
  EXPECT_STREQ(message, kKeyMismatch);
}

TEST_F(PluginTest, MessagesStayWithinTheirBuffer) {
  char message[8];
  std::memset(message, '?', sizeof message);
  // The size of 5 leaves room for four bytes of the message and the NUL at index 4; index 5 must
  // keep its filler.
  EXPECT_FALSE(Yes(InitializeSession(folder.string().c_str(), "wrong", message, 5)));
  EXPECT_EQ(std::string(message, 4), std::string(kWrongPassword, 4));
  EXPECT_EQ(message[4], '\0');
  EXPECT_EQ(message[5], '?');
  EXPECT_FALSE(Yes(InitializeSession(folder.string().c_str(), "wrong", nullptr, 0))) << "no buffer: no write";
}

TEST_F(PluginTest, AFailedOpeningClosesTheSessionBefore) {
  Open();
  char message[512] = {};
  // The session opened before is valid and the folder unchanged, yet one failed attempt is enough
  // to close it. The old session does not live on behind the failure.
  EXPECT_FALSE(Yes(InitializeSession(folder.string().c_str(), "wrong", message, sizeof message)));
  Out out;
  EXPECT_FALSE(Yes(GetcustCertDetail(out.bytes, 128, 1, error, sizeof error)));
  EXPECT_STREQ(error, kNoSession);
}

TEST_F(PluginTest, EveryCallNeedsAnOpenSession) {
  Open();
  ClearSession();
  // Looks at the session object directly, since the entry points could refuse calls while the key
  // was still in memory.
  EXPECT_FALSE(TheSession().open);
  EXPECT_EQ(TheSession().clientKey, nullptr) << "the key is gone";
  Out out;
  int size = 1024;
  int number = 0;
  const std::string challenge = "AB";
  // The calls run while the table is being built, in the order written, and share the same
  // buffers. The loop below then merely looks at the answers.
  const struct {
    const char *name;
    bool yes;
  } calls[] = {
      {"GetcustCertDetail", Yes(GetcustCertDetail(out.bytes, 128, 1, error, sizeof error))},
      {"SignData", Yes(SignData("data", 4, out.bytes, &size, &number, error, sizeof error))},
      {"VerifySignData", Yes(VerifySignData("AB", 2, "c2ln", 4, 1, error, sizeof error))},
      {"Envelope", Yes(Envelope(1, "x", 1, out.bytes, &size, error, sizeof error))},
      {"DownLoadCertificate", Yes(DownLoadCertificate("x", 1, error, sizeof error))},
      {"UpTransCertificate", Yes(UpTransCertificate(out.bytes, &size, error, sizeof error))},
      {"ChangePassword", Yes(ChangePassword(kPassword, "new", error, sizeof error))},
  };
  for (const auto &c : calls) EXPECT_FALSE(c.yes) << c.name;
  // Checked apart from the table because this entry point returns a code of its own, not a yes or
  // no.
  EXPECT_EQ(CheckServiceCertValid(Fingerprint(Pki().server).c_str(), error, sizeof error), kCheckNoSession);
  EXPECT_STREQ(error, kNoSession);
}

// --- GetcustCertDetail --------------------------------------------------------------------------------------

TEST_F(PluginTest, DetailOfKindOneIsTheCertificatesIdentityAtItsBoundary) {
  Open();
  const std::string detail = pki::CertificateDetail(Pki().client.cert.get());
  // A precondition of the test: 127 characters and the NUL fill the 128 bytes used in the next
  // call.
  ASSERT_LE(detail.size(), 127u);
  Out out;
  EXPECT_TRUE(Yes(GetcustCertDetail(out.bytes, 128, 1, error, sizeof error)));
  EXPECT_EQ(out.Text(), detail);
  // The identity must contain none of these three characters.
  EXPECT_EQ(detail.find_first_of("|#,"), std::string::npos);

  // The length plus one for the NUL, so the smallest size that works. One byte less has to fail.
  const int exact = static_cast<int>(detail.size()) + 1;
  Out fits;
  EXPECT_TRUE(Yes(GetcustCertDetail(fits.bytes, exact, 1, error, sizeof error)));
  EXPECT_EQ(fits.Text(), detail);
  Out small;
  EXPECT_FALSE(Yes(GetcustCertDetail(small.bytes, exact - 1, 1, error, sizeof error)));
  EXPECT_EQ(small.Text(), "") << "not cut";
  // A refusal writes the NUL at index 0 and leaves the rest, so no part of the text that did not
  // fit gets out.
  EXPECT_EQ(small.bytes[1], '?');
  // The message takes the size twice, and it is the size the caller gave.
  EXPECT_EQ(std::string(error), Format(kDoesNotFit, exact - 1, exact - 1));
}

TEST_F(PluginTest, KeyTextOfKindTwoFitsSixtyThreeCharacters) {
  Open();
  Out out;
  EXPECT_TRUE(Yes(GetcustCertDetail(out.bytes, 64, 2, error, sizeof error)));
  EXPECT_EQ(out.Text(), kProofKey) << "without its line break";

  // 63 characters and the NUL make exactly 64. The two characters of the line break are in the
  // file but must not count.
  const std::string longest(63, 'k');
  Put("proof.key", longest + "\r\n");
  // The key text is read when the session opens, so the new file needs a new session.
  Reopen();
  Out fits;
  EXPECT_TRUE(Yes(GetcustCertDetail(fits.bytes, 64, 2, error, sizeof error)));
  EXPECT_EQ(fits.Text(), longest);
  // 64 characters with the NUL need 65 bytes. The session still opens with this key text; the
  // refusal comes when the text is asked for with too small a buffer.
  Put("proof.key", longest + "k");
  Reopen();
  Out small;
  EXPECT_FALSE(Yes(GetcustCertDetail(small.bytes, 64, 2, error, sizeof error)));
  EXPECT_EQ(small.Text(), "");
  EXPECT_EQ(std::string(error), Format(kDoesNotFit, 64, 64));
}

TEST_F(PluginTest, KindTwoRefusesAMissingOrUnusableKeyText) {
  Open();
  // One line break at the end is taken off before the text is judged. That leaves nothing in the
  // third row, while in the last row a break remains inside the text.
  const struct {
    const char *name;
    const char *bytes;  // null: no file
    std::string expected;
  } cases[] = {
      {"missing", nullptr, Format(kReadFile, "proof.key")},
      {"empty", "", Format(kBadKeyText, "proof.key")},
      {"just a line break", "\n", Format(kBadKeyText, "proof.key")},
      {"a bar", "ab|cd", Format(kBadKeyText, "proof.key")},
      {"two lines", "ab\ncd\n", Format(kBadKeyText, "proof.key")},
  };
  for (const auto &c : cases) {
    if (c.bytes == nullptr) std::filesystem::remove(folder / "proof.key");
    else Put("proof.key", c.bytes);
    // This opening has to succeed in every row: an unusable key text closes nothing and is
    // reported when kind 2 is asked for.
    Reopen();
    Out out;
    EXPECT_FALSE(Yes(GetcustCertDetail(out.bytes, 64, 2, error, sizeof error))) << c.name;
    EXPECT_EQ(std::string(error), c.expected) << c.name;
    EXPECT_EQ(out.Text(), "") << c.name;
  }
}

TEST_F(PluginTest, OtherKindsAreRefused) {
  Open();
  Out out;
  EXPECT_FALSE(Yes(GetcustCertDetail(out.bytes, 128, 3, error, sizeof error)));
  EXPECT_EQ(std::string(error), Format(kUnknownKind, 3));
}

// The session reads the server certificate and the key text when it opens: a file changed or removed
// later is not seen (no reading per call), a downloaded certificate is, and the next session reads the
// folder as it is then.
TEST_F(PluginTest, TheSessionKeepsWhatItReadWhenItOpened) {
  Open();
  const std::string fingerprint = Fingerprint(Pki().server);
  // A sound certificate from another CA, so that reading the file again would change the result of
  // the check below.
  Put("server.crt", pki::CertificatePem(Pki().foreignServer.cert.get()));
  Put("proof.key", "another key text\n");
  EXPECT_EQ(CheckServiceCertValid(fingerprint.c_str(), error, sizeof error), kCheckValid);
  std::string signature;
  // Signed with the first server's key. It verifies only against the certificate the session kept,
  // not against the one now in the folder.
  ASSERT_TRUE(pki::SignText(Pki().server.key.get(), "AB", &signature));
  EXPECT_TRUE(Yes(VerifySignData("AB", 2, signature.c_str(), static_cast<int>(signature.size()), 1, error,
                                 sizeof error)))
      << error;
  Out key;
  EXPECT_TRUE(Yes(GetcustCertDetail(key.bytes, 64, 2, error, sizeof error)));
  EXPECT_EQ(key.Text(), kProofKey);
  // Now the files are gone altogether, which a call that read them again would report as missing.
  std::filesystem::remove(folder / "server.crt");
  std::filesystem::remove(folder / "proof.key");
  EXPECT_EQ(CheckServiceCertValid(fingerprint.c_str(), error, sizeof error), kCheckValid);
  Out sealed;
  int size = 1024;
  EXPECT_TRUE(Yes(Envelope(1, "x", 1, sealed.bytes, &size, error, sizeof error))) << error;
  EXPECT_TRUE(Yes(GetcustCertDetail(key.bytes, 64, 2, error, sizeof error)));

  // The new session meets the folder without both files. It opens all the same, and each call that
  // needs one of them gives the reason.
  Reopen();
  // Clears what earlier calls left, so the text compared below comes from this check.
  std::memset(error, 0, sizeof error);
  EXPECT_EQ(CheckServiceCertValid(fingerprint.c_str(), error, sizeof error), kCheckAbsent);
  EXPECT_STREQ(error, kNoServerCertificate);
  EXPECT_FALSE(Yes(GetcustCertDetail(key.bytes, 64, 2, error, sizeof error)));
  EXPECT_EQ(std::string(error), Format(kReadFile, "proof.key"));

  // A download made while a session is open serves at once, and replaces one the session held.
  const std::string text = Text(Pki().server);
  // The session opened without a server certificate. The download gives it one, and the next check
  // passes with no reopening.
  ASSERT_TRUE(Yes(DownLoadCertificate(text.c_str(), static_cast<int>(text.size()), error, sizeof error))) << error;
  EXPECT_EQ(CheckServiceCertValid(fingerprint.c_str(), error, sizeof error), kCheckValid);
  Put("server.crt", pki::CertificatePem(Pki().expiredServer.cert.get()));
  Reopen();
  // An expired certificate does not keep the session from opening; the check reports it.
  EXPECT_EQ(CheckServiceCertValid(Fingerprint(Pki().expiredServer).c_str(), error, sizeof error), kCheckOutOfDate);
  const std::string other = Text(Pki().server);
  ASSERT_TRUE(Yes(DownLoadCertificate(other.c_str(), static_cast<int>(other.size()), error, sizeof error))) << error;
  EXPECT_EQ(CheckServiceCertValid(fingerprint.c_str(), error, sizeof error), kCheckValid);
  // The session holds one server certificate at a time. Once the download has replaced the expired
  // one, naming the old fingerprint is a mismatch, no longer out of date.
  EXPECT_EQ(CheckServiceCertValid(Fingerprint(Pki().expiredServer).c_str(), error, sizeof error), kCheckMismatch);
}

// The server without certificate proves itself as the engine checks it: the decoded proof, the kind-2
// key text and xDecryptData, in the engine's buffer sizes.
TEST_F(PluginTest, TheProofForTheKeyTextDeciphersToTheChallenge) {
  Open();
  // Contains no zero byte, which matters at the end of the test, where the deciphered bytes are
  // read as a C string.
  const std::string challenge("\x11\x22\x33\x44\x55\x66\x77\x01", 8);
  const std::string proof = pki::EncipherForKeyText(challenge, kProofKey);
  unsigned char decoded[256] = {};
  // Goes in as the room in decoded and is used afterwards as the number of bytes decoded.
  int count = sizeof decoded;
  xPEMDecode(proof.c_str(), static_cast<int>(proof.size()), decoded, &count);
  // The key text is passed on just as the plug-in gave it, ending at its NUL.
  char key[64] = {};
  ASSERT_TRUE(Yes(GetcustCertDetail(key, sizeof key, 2, error, sizeof error)));
  // Starts out zeroed, so the text ends after the deciphered bytes even if no NUL is written
  // behind them.
  unsigned char plain[128] = {};
  int size = sizeof plain;
  xDecryptData(decoded, count, plain, &size, key);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(plain)), challenge);
}

// --- CheckServiceCertValid ---------------------------------------------------------------------------------

TEST_F(PluginTest, ServerCertificateIsValidOnlyWhenPresentNamedIssuedAndCurrent) {
  Open();
  // The fingerprint is compared without regard to case, and this copy in lower case shows it.
  std::string lower = Fingerprint(Pki().server);
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The rows after the mismatches name the installed certificate's own fingerprint, since a wrong
  // name would hide the later reasons. The CA's own certificate is refused as not issued, although
  // it is the trusted one. An unreadable file shares the code for not issued but carries its own
  // message.
  const struct {
    const char *name;
    const Party *installed;  // null: no server.crt
    const char *bytes;       // instead of a certificate
    std::string named;
    int expected;
    std::string message;
  } cases[] = {
      {"valid", &Pki().server, nullptr, Fingerprint(Pki().server), kCheckValid, ""},
      {"named in lower case", &Pki().server, nullptr, lower, kCheckValid, ""},
      {"absent", nullptr, nullptr, Fingerprint(Pki().server), kCheckAbsent, kNoServerCertificate},
      {"another named", &Pki().server, nullptr, Fingerprint(Pki().expiredServer), kCheckMismatch,
       kServerCertificateMismatch},
      {"named empty", &Pki().server, nullptr, "", kCheckMismatch, kServerCertificateMismatch},
      {"foreign CA", &Pki().foreignServer, nullptr, Fingerprint(Pki().foreignServer), kCheckNotIssued, kNotIssued},
      {"the CA itself", &Pki().ca, nullptr, Fingerprint(Pki().ca), kCheckNotIssued, kNotIssued},
      {"expired", &Pki().expiredServer, nullptr, Fingerprint(Pki().expiredServer), kCheckOutOfDate, kExpired},
      {"not yet valid", &Pki().futureServer, nullptr, Fingerprint(Pki().futureServer), kCheckOutOfDate,
       kNotYetValid},
      {"unreadable file", nullptr, "junk", Fingerprint(Pki().server), kCheckNotIssued,
       Format(kBadFile, "server.crt")},
  };
  for (const auto &c : cases) {
    // Removed first, so a row without a certificate does not inherit the one before.
    std::filesystem::remove(folder / "server.crt");
    if (c.installed != nullptr) Put("server.crt", pki::CertificatePem(c.installed->cert.get()));
    if (c.bytes != nullptr) Put("server.crt", c.bytes);
    Reopen();
    // The valid rows expect an empty message, so text from an earlier row must not remain.
    std::memset(error, 0, sizeof error);
    EXPECT_EQ(CheckServiceCertValid(c.named.c_str(), error, sizeof error), c.expected) << c.name;
    EXPECT_EQ(std::string(error), c.message) << c.name;
  }
}

// --- SignData and VerifySignData ---------------------------------------------------------------------------

// The CA's signature of the server certificate is checked once per certificate and session; the validity
// of both at every call, and an out-of-date result proves nothing to keep.
TEST_F(PluginTest, TheServerChainIsCheckedOnceAndItsValidityAtEveryCall) {
  Open();
  const std::time_t now = std::time(nullptr);
  EXPECT_EQ(ServerChainCheck(now), backend::ChainCheck::kValid);
  // The good result is now remembered in the session, which the next steps rely on.
  EXPECT_TRUE(TheSession().serverIssuedByCa);
  // Not checked again: a session's CA swapped under it (which no call does) still passes...
  TheSession().caCertificate = backend::ParseCertificatePem(pki::CertificatePem(Pki().foreignCa.cert.get()));
  // The foreign CA did not issue this certificate, so a fresh signature check would fail. A valid
  // result shows that the remembered one was used.
  EXPECT_EQ(ServerChainCheck(now), backend::ChainCheck::kValid);
  // ...but the time is: the server certificate is valid for 30 days from yesterday.
  EXPECT_EQ(ServerChainCheck(now + 86400L * 31), backend::ChainCheck::kExpired);
  // Two days ago lies before the start of the validity, which is one day before the certificates
  // were made.
  EXPECT_EQ(ServerChainCheck(now - 86400L * 2), backend::ChainCheck::kNotYetValid);
  // The two date failures did not clear the remembered signature result; otherwise the foreign CA
  // would now be noticed.
  EXPECT_EQ(ServerChainCheck(now), backend::ChainCheck::kValid);
  // Another server certificate is checked whole.
  KeepServerCertificate(backend::ParseCertificatePem(pki::CertificatePem(Pki().server.cert.get())), false);
  // Storing the same certificate again with false drops the remembered result, and the full check
  // now meets the foreign CA.
  EXPECT_EQ(ServerChainCheck(now), backend::ChainCheck::kNotIssued) << "against the foreign CA";
  EXPECT_FALSE(TheSession().serverIssuedByCa);

  Put("server.crt", pki::CertificatePem(Pki().expiredServer.cert.get()));
  // Reopening also brings back the right CA, read from ca.crt, in place of the foreign one set
  // above.
  Reopen();
  EXPECT_EQ(ServerChainCheck(now), backend::ChainCheck::kExpired);
  EXPECT_FALSE(TheSession().serverIssuedByCa) << "an expired result may have stopped before the signature";
  // The certificate ran out one minute before it was issued and began ten days earlier, and the CA
  // began one day earlier. An hour ago is inside both periods, so the check gets as far as the
  // signature and keeps its result.
  EXPECT_EQ(ServerChainCheck(now - 3600), backend::ChainCheck::kValid) << "an hour ago, when both were valid";
  EXPECT_TRUE(TheSession().serverIssuedByCa);
}

TEST_F(PluginTest, SignsTheGivenBytesForTheServerToVerify) {
  Open();
  Out out;
  int size = 1024;
  int number = 0;
  // The length of 7 covers "sign me" and nothing behind it. The two verifications below show that
  // exactly these bytes were signed.
  EXPECT_TRUE(Yes(SignData("sign me, not this", 7, out.bytes, &size, &number, error, sizeof error)));
  EXPECT_EQ(number, pki::kAlgorithmSha256);
  // size went in as the room in the buffer and comes back as the length without the NUL.
  EXPECT_EQ(size, static_cast<int>(out.Text().size()));
  EXPECT_TRUE(pki::VerifyText(Pki().client.cert.get(), "sign me", out.Text(), number));
  EXPECT_FALSE(pki::VerifyText(Pki().client.cert.get(), "sign me, not this", out.Text(), number));
}

TEST_F(PluginTest, ASignatureMustFitWithItsNul) {
  // ECDSA signatures vary in length, which would blur the boundary. An RSA signature of 2048 bits
  // has 256 bytes, and base64 turns them into 86 groups of four, 344 characters.
  WriteFolder(Pki().rsaClient, kPassword, true);  // RSA signatures have one length: 344 characters
  Open();
  Out fits;
  // 344 characters and the NUL. Index 345 is then the first byte the call may not touch.
  int size = 345;
  int number = 0;
  EXPECT_TRUE(Yes(SignData("data", 4, fits.bytes, &size, &number, error, sizeof error)));
  EXPECT_EQ(size, 344);
  EXPECT_EQ(fits.bytes[345], '?');

  Out small;
  // Room for the characters but not for the NUL.
  size = 344;
  // Set back to 0, because the successful call above has left its algorithm number here.
  number = 0;
  EXPECT_FALSE(Yes(SignData("data", 4, small.bytes, &size, &number, error, sizeof error)));
  EXPECT_EQ(small.Text(), "");
  EXPECT_EQ(number, 0) << "no algorithm without a signature";
  EXPECT_EQ(std::string(error), Format(kDoesNotFit, 344, 344));
}

TEST_F(PluginTest, SignDataRefusesBadArguments) {
  Open();
  Out out;
  int size = 1024;
  int number = 0;
  // The other arguments are good in each of these calls, so each refusal belongs to the one that
  // is wrong.
  EXPECT_FALSE(Yes(SignData("data", -1, out.bytes, &size, &number, error, sizeof error)));
  EXPECT_STREQ(error, kBadArgument);
  EXPECT_FALSE(Yes(SignData(nullptr, 4, out.bytes, &size, &number, error, sizeof error)));
  EXPECT_FALSE(Yes(SignData("data", 4, out.bytes, &size, nullptr, error, sizeof error)));
}

TEST_F(PluginTest, VerifiesOnlyTheServersSignatureOfTheChallenge) {
  Open();
  const std::string challenge("AB", 2);  // the eight random bytes cut at a zero byte
  std::string bySever;
  ASSERT_TRUE(pki::SignText(Pki().server.key.get(), challenge, &bySever));
  // The foreign server's certificate carries the same name as the server's, so a signature made
  // with its key differs by the key alone.
  std::string byOther;
  ASSERT_TRUE(pki::SignText(Pki().foreignServer.key.get(), challenge, &byOther));
  // The second row passes four bytes with a length of 2, and the signature of "AB" must hold. The
  // row with another algorithm uses a good signature, so the number alone refuses it. Damaged and
  // empty signatures give the same reason as wrong ones.
  const struct {
    const char *name;
    std::string data;
    int length;
    std::string signature;
    int algorithm;
    bool yes;
    std::string message;
  } cases[] = {
      {"the server's", challenge, 2, bySever, 1, true, ""},
      {"only the given length counts", "ABCD", 2, bySever, 1, true, ""},
      {"other data", "AC", 2, bySever, 1, false, kBadSignature},
      {"another key", challenge, 2, byOther, 1, false, kBadSignature},
      {"not base64", challenge, 2, "%%%%", 1, false, kBadSignature},
      {"empty", challenge, 2, "", 1, false, kBadSignature},
      {"another algorithm", challenge, 2, bySever, 2, false, Format(kUnknownAlgorithm, 2)},
      {"negative length", challenge, -1, bySever, 1, false, kBadArgument},
  };
  for (const auto &c : cases) {
    // The rows that succeed expect no message, so the text of an earlier failure has to go.
    std::memset(error, 0, sizeof error);
    EXPECT_EQ(Yes(VerifySignData(c.data.c_str(), c.length, c.signature.c_str(), static_cast<int>(c.signature.size()),
                                 c.algorithm, error, sizeof error)),
              c.yes)
        << c.name;
    EXPECT_EQ(std::string(error), c.message) << c.name;
  }
  std::filesystem::remove(folder / "server.crt");
  Reopen();
  // The signature is still good, but the session has no certificate to check it with. The reason
  // is the missing certificate, not a bad signature.
  EXPECT_FALSE(Yes(VerifySignData("AB", 2, bySever.c_str(), static_cast<int>(bySever.size()), 1, error, sizeof error)));
  EXPECT_STREQ(error, kNoServerCertificate);
}

// --- Envelope ---------------------------------------------------------------------------------------------

TEST_F(PluginTest, SealsForTheServerAtTheBoundary) {
  Open();
  const std::string plain = "12345678my password";
  Out out;
  // In: the room in the buffer. Out: the length of the envelope without its NUL.
  int size = 1024;
  ASSERT_TRUE(Yes(Envelope(1, plain.c_str(), static_cast<int>(plain.size()), out.bytes, &size, error, sizeof error)))
      << error;
  const std::string envelope = out.Text();
  EXPECT_EQ(size, static_cast<int>(envelope.size()));
  std::string opened;
  // Opened with the server's private key, which the plug-in does not have; this shows for whom the
  // envelope was sealed.
  ASSERT_TRUE(pki::OpenEnvelope(Pki().server.key.get(), Pki().server.cert.get(), envelope, &opened));
  EXPECT_EQ(opened, plain);

  // An envelope's length depends only on the plain text's.
  Out fits;
  // The envelope's length and one byte for the NUL. Sealing again gives a new envelope, and the
  // size still fits because the plain text is the same.
  size = static_cast<int>(envelope.size()) + 1;
  EXPECT_TRUE(Yes(Envelope(1, plain.c_str(), static_cast<int>(plain.size()), fits.bytes, &size, error, sizeof error)));
  Out small;
  size = static_cast<int>(envelope.size());
  EXPECT_FALSE(Yes(Envelope(1, plain.c_str(), static_cast<int>(plain.size()), small.bytes, &size, error, sizeof error)));
  EXPECT_EQ(small.Text(), "");
  // size was passed by address, so the expected text also depends on the refused call leaving it
  // as it was.
  EXPECT_EQ(std::string(error), Format(kDoesNotFit, size, size));
}

TEST_F(PluginTest, SealingNeedsTheServerCertificate) {
  // Written without server.crt. The session opens, and sealing is where the lack shows.
  WriteFolder(Pki().client, kPassword, false);
  Open();
  Out out;
  int size = 1024;
  EXPECT_FALSE(Yes(Envelope(1, "x", 1, out.bytes, &size, error, sizeof error)));
  EXPECT_STREQ(error, kNoServerCertificate);
}

TEST_F(PluginTest, OpensTheServersEnvelopeAtTheBoundary) {
  Open();
  const std::string plain = "87654321payload";
  std::string envelope;
  // Sealed for the client, so kind 2 must open it with the session's own key and certificate; the
  // server certificate plays no part in making it.
  ASSERT_TRUE(pki::SealEnvelope(Pki().client.cert.get(), plain, &envelope));
  Out out;
  // The plain text has 15 characters, so 16 bytes are just enough.
  int size = static_cast<int>(plain.size()) + 1;
  EXPECT_TRUE(Yes(Envelope(2, envelope.c_str(), static_cast<int>(envelope.size()), out.bytes, &size, error,
                           sizeof error)));
  EXPECT_EQ(out.Text(), plain);
  EXPECT_EQ(size, static_cast<int>(plain.size()));

  Out small;
  // 15 bytes hold the characters without the NUL. The envelope can be opened, but nothing of its
  // content may reach the buffer.
  size = static_cast<int>(plain.size());
  EXPECT_FALSE(Yes(Envelope(2, envelope.c_str(), static_cast<int>(envelope.size()), small.bytes, &size, error,
                            sizeof error)));
  EXPECT_EQ(small.Text(), "");
  EXPECT_EQ(std::string(error), Format(kDoesNotFit, size, size));
}

TEST_F(PluginTest, RefusesEnvelopesItCannotOpen) {
  Open();
  std::string forBob;
  ASSERT_TRUE(pki::SealEnvelope(Pki().otherClient.cert.get(), "12345678", &forBob));
  std::string withNul;
  // The size is given because the literal contains a zero byte. The envelope opens, but its
  // content could not be returned whole as a C string and is refused as not a text.
  ASSERT_TRUE(pki::SealEnvelope(Pki().client.cert.get(), std::string("1234\0abc", 8), &withNul));
  // The row cut short keeps half of the envelope, rounded down to a multiple of four: 1004
  // characters would give 502 and then 500. The text thus still consists of whole base64 groups.
  // The last row has an unknown kind and is refused for that.
  const struct {
    const char *name;
    int kind;
    std::string in;
    std::string message;
  } cases[] = {
      {"sealed for another client", 2, forBob, kOpenFailed},
      {"not base64", 2, "not an envelope", kOpenFailed},
      {"empty", 2, "", kOpenFailed},
      {"cut short", 2, forBob.substr(0, forBob.size() / 2 / 4 * 4), kOpenFailed},
      {"a zero byte inside", 2, withNul, kNotAText},
      {"another kind", 3, "x", Format(kUnknownKind, 3)},
  };
  for (const auto &c : cases) {
    Out out;
    int size = 1024;
    EXPECT_FALSE(Yes(Envelope(c.kind, c.in.c_str(), static_cast<int>(c.in.size()), out.bytes, &size, error,
                              sizeof error)))
        << c.name;
    EXPECT_EQ(std::string(error), c.message) << c.name;
    // The output is the empty text after each refusal, not the filler, so a caller that reads it
    // finds a proper string.
    EXPECT_EQ(out.Text(), "") << c.name;
  }
}

// --- DownLoadCertificate and UpTransCertificate ------------------------------------------------------------

TEST_F(PluginTest, StoresADownloadedServerCertificateOfTheCa) {
  WriteFolder(Pki().client, kPassword, false);
  Open();
  const std::string text = Text(Pki().server) + "ignored beyond the length";
  // The length given is that of the certificate text alone; the words behind it would spoil the
  // parsing if they were read.
  EXPECT_TRUE(Yes(DownLoadCertificate(text.c_str(), static_cast<int>(Text(Pki().server).size()), error, sizeof error)))
      << error;
  // The text arrives as one line but is stored as PEM, the form in which the session reads the
  // file when it opens.
  EXPECT_EQ(File("server.crt"), pki::CertificatePem(Pki().server.cert.get()));
  EXPECT_FALSE(Exists("server.crt.tmp"));
  // Works in the same session, with no reopening.
  EXPECT_EQ(CheckServiceCertValid(Fingerprint(Pki().server).c_str(), error, sizeof error), kCheckValid);
}

TEST_F(PluginTest, RefusesDownloadsThatDoNotParseOrChainElsewhere) {
  Open();
  const std::string before = File("server.crt");
  const std::string good = Text(Pki().server);
  // A length of -2 is this table's sign for the whole text and does not reach the plug-in; -1
  // does, as the negative length under test. The PEM row shows that the one-line form is required.
  // The last three certificates parse well and fail on issuer or dates.
  const struct {
    const char *name;
    std::string text;
    int length;
    std::string message;
  } cases[] = {
      {"not a certificate", "junk", 4, kBadCertificateText},
      {"empty", "", 0, kBadCertificateText},
      {"cut at the length", good, static_cast<int>(good.size()) - 4, kBadCertificateText},
      {"PEM", pki::CertificatePem(Pki().server.cert.get()), -2, kBadCertificateText},
      {"another CA's", Text(Pki().foreignServer), -2, kNotIssued},
      {"the CA itself", Text(Pki().ca), -2, kNotIssued},
      {"expired", Text(Pki().expiredServer), -2, kExpired},
      {"not yet valid", Text(Pki().futureServer), -2, kNotYetValid},
      {"negative length", good, -1, kBadArgument},
  };
  for (const auto &c : cases) {
    const int length = c.length == -2 ? static_cast<int>(c.text.size()) : c.length;
    EXPECT_FALSE(Yes(DownLoadCertificate(c.text.c_str(), length, error, sizeof error))) << c.name;
    EXPECT_EQ(std::string(error), c.message) << c.name;
    // The good certificate stored before must survive each refused download byte for byte.
    EXPECT_EQ(File("server.crt"), before) << c.name << ": nothing stored";
  }
}

TEST_F(PluginTest, UploadsTheClientCertificateAsOneLineAtTheBoundary) {
  Open();
  const std::string text = Text(Pki().client);
  Out out;
  int size = 2048;
  EXPECT_TRUE(Yes(UpTransCertificate(out.bytes, &size, error, sizeof error)));
  EXPECT_EQ(out.Text(), text);
  // The length comes back without the NUL.
  EXPECT_EQ(size, static_cast<int>(text.size()));
  EXPECT_LT(text.size(), 1024u) << "far within the 2047 characters of a transfer";

  Out fits;
  // One byte more than the text, for the NUL: the smallest size that succeeds.
  size = static_cast<int>(text.size()) + 1;
  EXPECT_TRUE(Yes(UpTransCertificate(fits.bytes, &size, error, sizeof error)));
  Out small;
  // Exactly the length of the text leaves no room for the NUL. The call writes the empty text
  // instead of a shortened certificate.
  size = static_cast<int>(text.size());
  EXPECT_FALSE(Yes(UpTransCertificate(small.bytes, &size, error, sizeof error)));
  EXPECT_EQ(small.Text(), "");
  EXPECT_EQ(std::string(error), Format(kDoesNotFit, size, size));
}

}  // namespace
}  // namespace nvx::refca::test
