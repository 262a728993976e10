// The fixture of the certificate end-to-end tests: a PKI of the test's own made with nvx-pki (a CA; the
// simulator's folder with the server's credentials, the client e2e-client and a client other-client that
// only the server knows; the host's NVXdll/refca with e2e-client's certificate and key under
// kCertPassword), a simulator of the test's own on a free port, and the engine loaded as a host loads
// it. Linux only (the reference plug-in is).
#ifndef NVX_TESTS_INTEGRATION_CERT_FIXTURE_H
#define NVX_TESTS_INTEGRATION_CERT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_host.h"
#include "sim_process.h"

namespace e2e {

// The one policy of fixtures/cert/Norvessa.ini: the certificate method of the reference plug-in.
constexpr int kCertPolicy = 1;
constexpr char kCertPassword[] = "e2e-cert-pw-4401";
constexpr int kAnswerSize = 1024;

// Accounts of fixtures/cert/accounts.txt.
struct CertAccount {
  const char *name;
  const char *password;
};
constexpr CertAccount kMode0{"mode0", "mode0-pw-3101"};
constexpr CertAccount kMode1{"mode1", "mode1-pw-3102"};
constexpr CertAccount kMode1None{"mode1-none", "mode1-none-pw-3103"};
constexpr CertAccount kMode1Download{"mode1-download", "mode1-download-pw-3104"};
constexpr CertAccount kMode2{"mode2", "mode2-pw-3105"};
constexpr CertAccount kMode2Upload{"mode2-upload", "mode2-upload-pw-3106"};
constexpr CertAccount kMode2Download{"mode2-download", "mode2-download-pw-3107"};
constexpr CertAccount kRevoked{"revoked", "revoked-pw-3108"};
constexpr CertAccount kStranger{"stranger", "stranger-pw-3109"};
constexpr CertAccount kMode1Upload{"mode1-upload", "mode1-upload-pw-3110"};
constexpr CertAccount kBadProof{"bad-proof", "bad-proof-pw-3201"};
constexpr CertAccount kBadProofKeyText{"bad-proof-key-text", "bad-proof-key-text-pw-3202"};
constexpr CertAccount kBadEnvelope{"bad-envelope", "bad-envelope-pw-3203"};
constexpr CertAccount kBadCode{"bad-code", "bad-code-pw-3204"};
constexpr CertAccount kBadCertText{"bad-cert-text", "bad-cert-text-pw-3205"};
constexpr CertAccount kForeignCert{"foreign-cert", "foreign-cert-pw-3206"};

// Runs nvx-pki with args; true when it exits 0 (its output in *output).
bool RunPkiTool(const std::vector<std::string> &args, std::string *output);

// A file's bytes ("" when it cannot be read).
std::string FileBytes(const std::string &path);

class CertEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  // NVX_ExitInstance (the plug-in is released, as the next test needs), the simulator stopped, the PKI
  // removed.
  void TearDown() override;

  // Starts the simulator on the test's PKI (after any change to it).
  void StartSim();
  // The client holds the server's certificate already (nvx-pki's --with-server-cert).
  void GiveClientTheServerCertificate();
  std::string PluginFolder() const { return host_.baseFolder + "/refca"; }
  std::string SimFolder() const { return work_ + "/sim"; }
  std::string Work() const { return work_; }

  // NVX_Login on a new connection (kept in cid_) with the account's request and the certificate password.
  int Login(const CertAccount &account, const std::string &certPassword, GuardedBuffer &response);
  int Login(const CertAccount &account, GuardedBuffer &response) { return Login(account, kCertPassword, response); }
  // NVX_ReLogin with a request that carries password.
  int ReLogin(const CertAccount &account, const std::string &password, GuardedBuffer &response);
  // The host's password change at the server (function 5002) on the login connection.
  bool ChangeAccountPassword(const CertAccount &account, const std::string &next);
  bool IsOpen() { return host_.transport.IsOpen(cid_) != 0; }

  // The exchanges the engine logged since the last mark, in order: 1, 2, 9 for the phases of 5001, U for
  // a certificate upload, D for a download ("1U2": a prepare, an upload in pieces, a login).
  static std::string Exchanges();
  // How many lines since the last mark begin with prefix.
  static int LinesSinceMarkStartingWith(const std::string &prefix);
  // No text of the list is anywhere in the day's log.
  static void ExpectNotInLog(const std::vector<std::string> &secrets);

  Host &host_ = TheHost();
  std::unique_ptr<SimProcess> sim_;
  intptr_t endpoint_ = 0;
  intptr_t cid_ = 0;
  int serial_ = 0;

 private:
  std::string work_;
};

}  // namespace e2e

#endif  // NVX_TESTS_INTEGRATION_CERT_FIXTURE_H
