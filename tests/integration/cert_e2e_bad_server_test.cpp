// Certificate logins that must not succeed, end to end: bad input from the server (a proof that does not
// verify, an envelope that does not open or holds another code, a certificate text that does not parse or
// is another CA's) and the server's refusals (an unknown or revoked client certificate, a wrong
// password in field 7 or inside the envelope, a client certificate of another CA). Each ends in its
// result and message, and nothing is stored in the plug-in's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cert_fixture.h"

namespace {

#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "cert_e2e.texts_gbk.inc"
#undef NVX_TEXT

using e2e::CertAccount;
using e2e::Field;
using e2e::FileBytes;
using e2e::GuardedBuffer;
using e2e::kAnswerSize;
using e2e::kCertPassword;
using e2e::Log;

// Every file of a folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::string &folder) {
  std::map<std::string, std::string> contents;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = FileBytes(entry.path().string());
  }
  return contents;
}

class CertBadServer : public e2e::CertEndToEnd {};

TEST_F(CertBadServer, BadInputFromTheServerFailsWithItsMessageAndStoresNothing) {
  struct Case {
    const char *name;
    CertAccount account;
    bool clientHasServerCert;
    std::string message;
    const char *exchanges;
  };
  const std::string colon = ":";
  const Case cases[] = {
      {"the signature of the challenge does not verify", e2e::kBadProof, true,
       kServerSignatureWrong + colon + kBadServerSignature, "1"},
      {"the key-text proof deciphers to another challenge", e2e::kBadProofKeyText, false, kChallengeAnswerWrong + colon,
       "1"},
      {"the answer's envelope does not open", e2e::kBadEnvelope, true,
       kVerifyCodeMismatch + colon + kEnvelopeDoesNotOpen, "12"},
      {"the answer's envelope holds another code", e2e::kBadCode, true, kVerifyCodeMismatch + colon, "12"},
      {"the downloaded text is no certificate", e2e::kBadCertText, false, kDownloadFailed + colon + kBadCertificateText,
       "1D"},
      {"the downloaded certificate is another CA's", e2e::kForeignCert, false, kDownloadFailed + colon + kNotOfTheCa,
       "1D"},
  };
  StartSim();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The plug-in reads its folder when its session opens: end the session, so that the next login
    // opens one over the folder as this case lays it out.
    host_.engine.ExitInstance();
    std::filesystem::remove(PluginFolder() + "/server.crt");
    if (c.clientHasServerCert) GiveClientTheServerCertificate();
    const auto before = FolderContents(PluginFolder());
    Log().Mark();
    GuardedBuffer response(kAnswerSize);

    EXPECT_EQ(Login(c.account, response), NVX_RESULT_FAILED);

    EXPECT_EQ(response.Text(), c.message);
    EXPECT_EQ(Exchanges(), c.exchanges);
    EXPECT_EQ(LinesSinceMarkStartingWith(std::string("[NVX]") + c.message), 1);
    const std::vector<std::string> lines = Log().LinesSinceMark();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("[NVX]") + c.message) << "the engine's last line";
    EXPECT_FALSE(IsOpen()) << "a failed login closes the connection";
    EXPECT_TRUE(response.GuardIntact());
    EXPECT_EQ(FolderContents(PluginFolder()), before) << "nothing stored in the plug-in's folder";
  }
  // The envelope that does not open is reported by the response hook during phase 2, before the codes
  // are compared.
  EXPECT_EQ(e2e::LogLinesContaining(std::string("[NVX]") + kOpenEnvelopeFailed + ":" + kEnvelopeDoesNotOpen).size(),
            1u);
  ExpectNotInLog({kCertPassword, e2e::kBadEnvelope.password, e2e::kBadCode.password, e2e::kBadProof.password});
}

TEST_F(CertBadServer, TheServerRefusesUnknownCertificatesAndWrongPasswords) {
  GiveClientTheServerCertificate();
  StartSim();
  const std::string colon = ":";
  struct Case {
    const char *name;
    CertAccount account;
    const char *password;  // in the request; null: the account's
    int result;
    std::string text;  // the engine's message, or the reason (answer field 4) of a refusal
    const char *exchanges;
  };
  const Case cases[] = {
      {"the client's certificate is revoked", e2e::kRevoked, nullptr, NVX_RESULT_FAILED,
       kServerLacksClientCert + colon, "1"},
      {"the server knows another certificate of the account", e2e::kStranger, nullptr, NVX_RESULT_FAILED,
       kServerLacksClientCert + colon, "1"},
      {"a wrong password in field 7 (mode 1)", e2e::kMode1, "not-mode1-pw", NVX_RESULT_REFUSED, "3", "12"},
      {"a wrong password inside the envelope (mode 2)", e2e::kMode2, "not-mode2-pw", NVX_RESULT_REFUSED, "3", "12"},
      {"an account without the certificate method", {"no-cert-method", "no-cert-method-pw-3111"}, nullptr,
       NVX_RESULT_REFUSED, "8", "1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Log().Mark();
    GuardedBuffer response(kAnswerSize);
    const CertAccount as{c.account.name, c.password != nullptr ? c.password : c.account.password};

    EXPECT_EQ(Login(as, response), c.result);

    if (c.result == NVX_RESULT_FAILED) {
      EXPECT_EQ(response.Text(), c.text);
    } else {
      EXPECT_EQ(Field(response.Text(), 3), "N") << response.Text();
      EXPECT_EQ(Field(response.Text(), 4), c.text) << response.Text();
    }
    EXPECT_EQ(Exchanges(), c.exchanges);
    EXPECT_FALSE(IsOpen());
  }
  ExpectNotInLog({"not-mode1-pw", "not-mode2-pw", kCertPassword});
}

TEST_F(CertBadServer, ServerCertificateNeitherHeldNorOfferedStopsTheLogin) {
  StartSim();
  GuardedBuffer response(kAnswerSize);
  EXPECT_EQ(Login(e2e::kMode1, response), NVX_RESULT_FAILED);
  EXPECT_EQ(response.Text().rfind(std::string(kClientLacksServerCert) + ":", 0), 0u) << response.Text();
  EXPECT_EQ(Exchanges(), "1");
  EXPECT_FALSE(std::filesystem::exists(PluginFolder() + "/server.crt"));
}

// The plug-in's certificate is another CA's: the server refuses its last upload piece, and the engine
// ends the login with the server's answer.
TEST_F(CertBadServer, AnUploadedCertificateOfAnotherCaIsRefused) {
  std::string output;
  ASSERT_TRUE(e2e::RunPkiTool({"all", "--ca", Work() + "/ca2", "--server", Work() + "/sim2", "--client",
                               PluginFolder(), "--password", kCertPassword, "--client-cn", "e2e-client",
                               "--with-server-cert"},
                              &output))
      << output;
  StartSim();
  GuardedBuffer response(kAnswerSize);

  EXPECT_EQ(Login(e2e::kMode1Upload, response), NVX_RESULT_FAILED);

  EXPECT_EQ(Field(response.Text(), 1), "5492") << response.Text();
  EXPECT_EQ(Field(response.Text(), 3), "N");
  EXPECT_EQ(Field(response.Text(), 4), "9");
  EXPECT_EQ(Exchanges(), "1U");
  EXPECT_FALSE(IsOpen());
}

}  // namespace
