// Certificate logins end to end, step by step as the tour of `make demo` takes them: the engine loaded
// from the test's own folder, the reference transport, the reference plug-in over a PKI made by nvx-pki
// for the test, and a simulator of the test's own with its certificate side on a free port.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cert_fixture.h"

namespace {

#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "cert_e2e.texts_gbk.inc"
#include "e2e.texts_gbk.inc"
#undef NVX_TEXT

using e2e::CertAccount;
using e2e::Field;
using e2e::FileBytes;
using e2e::GuardedBuffer;
using e2e::kAnswerSize;
using e2e::kCertPassword;
using e2e::Log;

constexpr int kEnvelopeField = 31;
constexpr char kPayload[] = "welcome";

// The certificate text of a PEM file, as the transfers carry it (nvx-pki describe).
std::string CertificateText(const std::string &pem) {
  std::string output;
  if (!e2e::RunPkiTool({"describe", "--cert", pem}, &output)) return "";
  const size_t at = output.find("\ntext ");
  return at == std::string::npos ? "" : output.substr(at + 6, output.find('\n', at + 6) - at - 6);
}

int PiecesOf(size_t length, size_t piece) { return static_cast<int>((length + piece - 1) / piece); }

// An opened mode-2 envelope of phase 9: the code (the engine's decimal number, 1 to 8 characters) and the
// payload.
bool IsCodeAndPayload(const std::string &text) {
  const size_t payload = text.size() - std::string(kPayload).size();
  if (text.size() <= std::string(kPayload).size() || text.compare(payload, std::string::npos, kPayload) != 0) {
    return false;
  }
  if (payload > 8) return false;
  for (size_t i = 0; i < payload; ++i) {
    if (!(text[i] >= '0' && text[i] <= '9') && !(i == 0 && text[i] == '-')) return false;
  }
  return true;
}

class CertLogin : public e2e::CertEndToEnd {};

// Every mode, with the client's certificate known or uploaded and the server's certificate held by the
// client, downloaded or absent: accepted, with the exchanges the prepare answer asked for.
TEST_F(CertLogin, EveryModeAndCertificateStateLogsIn) {
  StartSim();
  const std::string serverText = CertificateText(SimFolder() + "/server.crt");
  const std::string clientText = CertificateText(PluginFolder() + "/client.crt");
  ASSERT_FALSE(serverText.empty());
  ASSERT_FALSE(clientText.empty());
  struct Case {
    CertAccount account;
    bool clientHasServerCert;
    const char *exchanges;
  };
  const Case cases[] = {
      {e2e::kMode0, false, "12"},            // the key text proves the server; no certificate step
      {e2e::kMode1None, false, "12"},        // "-1000": the key text proves it in mode 1 too
      {e2e::kMode1Download, false, "1D2"},   // the client lacks the server's certificate: downloaded
      {e2e::kMode1Download, true, "12"},     // it holds a valid one: no download
      {e2e::kMode1, true, "12"},
      {e2e::kMode1Upload, true, "1U2"},
      {e2e::kMode2, true, "12"},
      {e2e::kMode2Upload, true, "1U2"},
      {e2e::kMode2Download, false, "1D2"},
  };
  std::vector<std::string> secrets = {kCertPassword};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.account.name) + (c.clientHasServerCert ? " with" : " without") +
                 " the server's certificate");
    // The plug-in reads its folder when its session opens: end the session, so that the next login
    // opens one over the folder as this case lays it out.
    host_.engine.ExitInstance();
    std::filesystem::remove(PluginFolder() + "/server.crt");
    if (c.clientHasServerCert) GiveClientTheServerCertificate();
    Log().Mark();
    GuardedBuffer response(kAnswerSize);

    ASSERT_EQ(Login(c.account, response), NVX_RESULT_OK) << response.Text();

    const std::string answer = response.Text();
    EXPECT_EQ(Field(answer, 3), "Y");
    EXPECT_EQ(Field(answer, 5), "login accepted");
    const bool mode2 = std::string(c.account.name).rfind("mode2", 0) == 0;
    EXPECT_EQ(Field(answer, kEnvelopeField), mode2 ? kPayload : "") << "the hook gives the payload of the envelope";
    EXPECT_EQ(Exchanges(), c.exchanges);
    const std::string exchanges = c.exchanges;
    if (exchanges.find('U') != std::string::npos) {
      EXPECT_EQ(LinesSinceMarkStartingWith(kUploadRequest), PiecesOf(clientText.size(), 128));
    }
    if (exchanges.find('D') != std::string::npos) {
      EXPECT_EQ(LinesSinceMarkStartingWith(kDownloadAnswer), 1 + PiecesOf(serverText.size(), 512));
      EXPECT_EQ(FileBytes(PluginFolder() + "/server.crt"), FileBytes(SimFolder() + "/server.crt"))
          << "the downloaded certificate is stored";
    }
    if (std::string(c.account.name) == "mode1-none" || std::string(c.account.name) == "mode0") {
      EXPECT_FALSE(std::filesystem::exists(PluginFolder() + "/server.crt"));
    }
    EXPECT_TRUE(IsOpen()) << "an accepted login leaves the connection open";
    EXPECT_TRUE(response.GuardIntact());
    secrets.push_back(c.account.password);
    host_.transport.Close(cid_);
  }
  ExpectNotInLog(secrets);
}

// The short re-login (the same password): phase 9 alone, with the last login's signature; in mode 2 the
// server's envelope opens to the code and the payload.
TEST_F(CertLogin, ShortReLoginInEachModeSendsPhase9Only) {
  GiveClientTheServerCertificate();
  StartSim();
  for (const CertAccount &account : {e2e::kMode0, e2e::kMode1, e2e::kMode2}) {
    SCOPED_TRACE(account.name);
    GuardedBuffer response(kAnswerSize);
    ASSERT_EQ(Login(account, response), NVX_RESULT_OK) << response.Text();
    for (int again = 1; again <= 2; ++again) {
      Log().Mark();
      ASSERT_EQ(ReLogin(account, account.password, response), NVX_RESULT_OK) << response.Text();
      EXPECT_EQ(Field(response.Text(), 5), "re-login accepted");
      EXPECT_EQ(Exchanges(), "9");
      const std::string opened = Field(response.Text(), kEnvelopeField);
      if (account.name == e2e::kMode2.name) {
        EXPECT_TRUE(IsCodeAndPayload(opened)) << "phase 9 gives the whole opened text: " << opened;
      } else {
        EXPECT_EQ(opened, "");
      }
      EXPECT_TRUE(IsOpen());
    }
    ExpectNotInLog({account.password, kCertPassword});
    host_.transport.Close(cid_);
  }
}

// After the password changed at the server, NVX_ReLogin with the new one runs the full login again
// (phases 1 and 2) and the next one is short again; the old password is then refused by the server (in
// mode 2 from inside the envelope).
TEST_F(CertLogin, FullReLoginAfterThePasswordChanged) {
  GiveClientTheServerCertificate();
  StartSim();
  for (const CertAccount &account : {e2e::kMode1, e2e::kMode2}) {
    SCOPED_TRACE(account.name);
    const std::string next = std::string(account.password) + "-new";
    GuardedBuffer response(kAnswerSize);
    ASSERT_EQ(Login(account, response), NVX_RESULT_OK) << response.Text();
    ASSERT_TRUE(ChangeAccountPassword(account, next));

    Log().Mark();
    ASSERT_EQ(ReLogin(account, next, response), NVX_RESULT_OK) << response.Text();
    EXPECT_EQ(Exchanges(), "12");
    EXPECT_EQ(Field(response.Text(), 5), "login accepted");
    Log().Mark();
    ASSERT_EQ(ReLogin(account, next, response), NVX_RESULT_OK) << response.Text();
    EXPECT_EQ(Exchanges(), "9");

    Log().Mark();
    EXPECT_EQ(ReLogin(account, account.password, response), NVX_RESULT_REFUSED);
    EXPECT_EQ(Exchanges(), "12");
    EXPECT_EQ(Field(response.Text(), 4), "3") << response.Text();
    EXPECT_FALSE(IsOpen()) << "a refused answer closes the connection";
    ExpectNotInLog({account.password, next, kCertPassword});
  }
}

// A wrong certificate password: the activation fails with the supplier's name and the plug-in's text,
// nothing is sent, the connection is closed; the right password then activates the plug-in.
TEST_F(CertLogin, WrongCertificatePasswordFailsTheActivation) {
  GiveClientTheServerCertificate();
  StartSim();
  GuardedBuffer response(kAnswerSize);

  EXPECT_EQ(Login(e2e::kMode1, "not-the-cert-pw", response), NVX_RESULT_FAILED);

  EXPECT_EQ(response.Text(), std::string(kSupplierName) + ":" + kWrongCertPassword);
  EXPECT_EQ(Exchanges(), "");
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(e2e::LogLinesContaining(std::string("[NVX]") + kSupplierName + ":" + kWrongCertPassword).size(), 1u);
  EXPECT_TRUE(response.GuardIntact());

  EXPECT_EQ(Login(e2e::kMode1, response), NVX_RESULT_OK) << response.Text();
  ExpectNotInLog({"not-the-cert-pw", kCertPassword, e2e::kMode1.password});
}

// The certificate password change: refused while the plug-in is active, done after NVX_ExitInstance
// (the key re-encrypted), and then only the new password opens the certificate.
TEST_F(CertLogin, PasswordChangeIsRefusedWhileActiveAndWorksAfterExit) {
  GiveClientTheServerCertificate();
  StartSim();
  const std::string keyFile = PluginFolder() + "/client.p8";
  const std::string key = FileBytes(keyFile);
  const std::string next = "e2e-cert-pw-4402";
  GuardedBuffer response(kAnswerSize);
  char message[512];
  ASSERT_EQ(Login(e2e::kMode1, response), NVX_RESULT_OK) << response.Text();

  std::fill(std::begin(message), std::end(message), 'x');
  EXPECT_EQ(host_.engine.ChangeSEpassword(e2e::kCertPolicy, kCertPassword, next.c_str(), message, sizeof message), 0);
  EXPECT_STREQ(message, kCertificateLoaded);
  EXPECT_EQ(FileBytes(keyFile), key);
  Log().Mark();
  ASSERT_EQ(ReLogin(e2e::kMode1, e2e::kMode1.password, response), NVX_RESULT_OK) << "the session is untouched";

  host_.engine.ExitInstance();
  Log().Mark();
  EXPECT_EQ(ReLogin(e2e::kMode1, e2e::kMode1.password, response), NVX_RESULT_FAILED);
  EXPECT_EQ(response.Text(), std::string(kSupplierCallFailed) + ":" + kNoActiveSupplier)
      << "no re-login on a released plug-in";
  EXPECT_EQ(Exchanges(), "");
  EXPECT_EQ(host_.engine.ChangeSEpassword(e2e::kCertPolicy, "not-the-cert-pw", next.c_str(), message, sizeof message),
            0);
  EXPECT_STREQ(message, kWrongCertPassword);
  EXPECT_EQ(FileBytes(keyFile), key);
  EXPECT_NE(host_.engine.ChangeSEpassword(e2e::kCertPolicy, kCertPassword, next.c_str(), message, sizeof message), 0);
  EXPECT_STREQ(message, kPasswordChanged);
  EXPECT_NE(FileBytes(keyFile), key);

  EXPECT_EQ(Login(e2e::kMode1, next, response), NVX_RESULT_OK) << response.Text();
  host_.engine.ExitInstance();
  EXPECT_EQ(Login(e2e::kMode1, response), NVX_RESULT_FAILED);
  EXPECT_EQ(response.Text(), std::string(kSupplierName) + ":" + kWrongCertPassword);
  ExpectNotInLog({kCertPassword, next, "not-the-cert-pw", e2e::kMode1.password});
}

}  // namespace
