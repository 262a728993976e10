// Fixture of the certificate-login tests: an initialised engine over a configuration with one
// certificate policy whose plug-in is the scriptable double (installed as <base>/certa/NVX_certa) and
// one whose module is missing; the transport, crypto and plug-in doubles reset and given the answers of
// a login that succeeds. Records are built field by field here, never through the engine's own code.
#ifndef NVX_TESTS_CERTIFICATE_TEST_FIXTURE_H
#define NVX_TESTS_CERTIFICATE_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "crypto_double.h"
#include "host_calls_fixture.h"
#include "plugin_double_install.h"
#include "plugin_double_script.h"
#include "qvNorvessa.h"
#include "record_builder.h"
#include "transport_double.h"

namespace nvx::test {
namespace cert {

#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "certificate_login_test.texts_gbk.inc"
#undef NVX_TEXT

constexpr int kPolicy = 1;               // supplier 1 (appId "certa"), method 2
constexpr int kMissingModulePolicy = 2;  // supplier 2, method 2, no module installed
constexpr char kAppId[] = "certa";
constexpr intptr_t kCid = 1234;
constexpr char kPassword[] = "pw7";         // the user's password, request field 7
constexpr char kCertPassword[] = "certpw";  // the certificate's password, NVX_Login's login code

// The challenge the crypto double draws, its printable form (hex) and the server's right answer to it
// (the double deciphers by identity, so the answer is the challenge's printable form).
constexpr char kChallenge[] = "CHALLNGE";
constexpr char kChallengePem[] = "4348414C4C4E4745";

inline std::string CertIni() {
  return std::string("[SafePolicy]\r\n1=Code\r\n2=Certificate\r\n3=SMS\r\n") +
         "[SafeSupplier]\r\n1=CertA,certa,1\r\n2=" + kMissingSupplierName + ",nomodule,1\r\n" +
         "[SupplierPolicy]\r\n1=1,2\r\n2=2,2\r\n";
}

using test::Fields;
using test::FieldOf;
using test::Join;
using test::Numbered;
using test::Split;
using test::With;

// The host's login request: 25 fields, the function in field 3 and the password in field 7.
inline Fields HostRequest(const std::string &password = kPassword) {
  return With(Numbered(25), {{3, "5001"}, {7, password}});
}

// What the prepare answer carries.
struct Prepare {
  std::string mode = "2";             // field 40
  std::string clientStatus = "735";   // field 35
  std::string serverStatus = "SRV,1"; // field 34
  std::string signature = "SRVSIG";   // field 31
  std::string algorithm = "12";       // field 32
  std::string source = "SIGNME";      // field 33
  std::string certInfo = "C1#77";     // field 39
  std::string status = "Y";           // field 3
};

inline std::string PrepareAnswer(const Prepare &p) {
  return Join(With(Numbered(41), {{3, p.status},
                                  {31, p.signature},
                                  {32, p.algorithm},
                                  {33, p.source},
                                  {34, p.serverStatus},
                                  {35, p.clientStatus},
                                  {39, p.certInfo},
                                  {40, p.mode}}));
}

// The answer of a login or re-login phase: status, the server's envelope (field 31), the token (39).
inline std::string LoginAnswer(const std::string &status = "Y", const std::string &envelope = "SRVENV",
                               const std::string &token = "TOK39") {
  return Join(With(Numbered(41), {{3, status}, {31, envelope}, {39, token}}));
}

// A short transfer answer with the status (and, for the first download answer, the piece count).
inline std::string TransferAnswer(const std::string &status, const char *count = nullptr) {
  Fields fields = {"T0", "T1", "T2", status};
  if (count != nullptr) fields.push_back(count);
  return Join(fields);
}

// A further download answer carrying piece in field 3.
inline std::string PieceAnswer(const std::string &piece) { return Join({"P0", "P1", "P2", piece}); }

// The line LogExchange forms: at most 511 bytes.
inline std::string ExchangeLine(const char *prefix, const std::string &record, intptr_t cid = kCid) {
  const std::string line =
      std::string(prefix) + "(CID=" + std::to_string(static_cast<long long>(cid)) + "):" + record;
  return line.substr(0, 511);
}

// A copy of a record with field 7 reading "******".
inline std::string Masked(const std::string &record) { return Join(With(Split(record), {{7, "******"}})); }

// A plug-in call as recorded.
struct PluginStep {
  int entry;
  int kind;
  std::string text;
};

// A whole plug-in answer as PluginDouble_SetAnswer forms it (out or error null: that buffer is not
// written), for a test to add a misbehaviour to before PluginDouble_SetAnswerFull.
inline PluginAnswer AnswerOf(int result, const char *out, const char *error = nullptr) {
  PluginAnswer answer{};
  answer.result = result;
  answer.hasOut = out != nullptr;
  if (out != nullptr) std::strncpy(answer.out, out, sizeof answer.out - 1);
  answer.hasError = error != nullptr;
  if (error != nullptr) std::strncpy(answer.error, error, sizeof answer.error - 1);
  return answer;
}

// Resets the plug-in double and scripts it and the crypto double for a certificate login of kAppId that
// succeeds; the certificate text the upload exports is left to the caller.
inline void ScriptSucceedingCertificateLogin() {
  PluginDouble_Reset();
  CryptoDouble_SetRandomBytes(reinterpret_cast<const unsigned char *>(kChallenge));
  PluginDouble_SetAnswer(kAppId, kPluginGetcustCertDetail, 1, 1, "DETAIL", nullptr);
  PluginDouble_SetAnswer(kAppId, kPluginGetcustCertDetail, 2, 1, "KEY2", nullptr);
  PluginDouble_SetAnswer(kAppId, kPluginSignData, 0, 1, "SIG", nullptr);
  PluginDouble_SetSignNumber(nullptr, 7);
  PluginDouble_SetAnswer(kAppId, kPluginEnvelope, 1, 1, "ENV", nullptr);
  // The opened envelope begins with the code of the crypto double's random int, 12345678.
  PluginDouble_SetAnswer(kAppId, kPluginEnvelope, 2, 1, "12345678PAYLOAD", nullptr);
}

class CertificateFixture : public HostCallsFixture<4096> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    WriteIni(CertIni());
    InstallPlugin(kAppId);
    Init();
    CapturedLog().clear();
    std::memset(response, 0, sizeof response);
    ScriptSucceedingCertificateLogin();
    ScriptPlugin(kPluginUpTransCertificate, 0, 1, "CERTTEXT");
  }

  // Copies the full plug-in double to <base>/<appId>/NVX_<appId><suffix>.
  void InstallPlugin(const std::string &appId) {
    ASSERT_FALSE(plugin_double::Install(base, appId).empty()) << "plug-in double not installed";
  }

  static void ScriptPlugin(int entry, int kind, int result, const char *out, const char *error = nullptr) {
    PluginDouble_SetAnswer(kAppId, entry, kind, result, out, error);
  }

  int Login(const std::string &request, int policy = kPolicy) {
    return LoginAs(kCid, policy, request, kCertPassword);
  }

  // The plug-in's calls after activation, in order (loading, GetSupplierInfo and InitializeSession
  // left out).
  static std::vector<const PluginCall *> PluginCalls(int entry = -1) {
    std::vector<const PluginCall *> calls;
    for (int i = 0; i < PluginDouble_CallCount(); ++i) {
      const PluginCall *c = PluginDouble_Call(i);
      const bool activation = c->entry == kPluginGetSupplierInfo || c->entry == kPluginInitializeSession ||
                              c->entry == kPluginLoaded || c->entry == kPluginUnloaded;
      if (entry == -1 ? !activation : c->entry == entry) calls.push_back(c);
    }
    return calls;
  }
  static int PluginCount(int entry) { return PluginDouble_CountOf(nullptr, entry); }

  // The plug-in's calls after activation as (entry, kind, text).
  static std::vector<PluginStep> PluginSteps() {
    std::vector<PluginStep> steps;
    for (const PluginCall *c : PluginCalls()) steps.push_back({c->entry, c->kind, c->text});
    return steps;
  }

  static void Push(const std::string &answer) { TransportDouble_Push(0, answer.c_str()); }
  static void PushPrepare(const Prepare &p) { Push(PrepareAnswer(p)); }

  // The request record of the one send of phase 2 (SendFunctionHooked) or 9 (SendRequestHooked).
  static std::string Phase2Request() {
    const auto calls = CallsOf(kOpSendFunctionHooked);
    EXPECT_EQ(calls.size(), 1u) << "one send of phase 2";
    return calls.empty() ? std::string() : calls[0]->request;
  }
  static std::string Phase9Request() {
    const auto calls = CallsOf(kOpSendRequestHooked);
    EXPECT_EQ(calls.size(), 1u) << "one send of phase 9";
    return calls.empty() ? std::string() : calls[0]->request;
  }
  static std::string PrepareRequest() {
    const auto calls = CallsOf(kOpSendRequest);
    EXPECT_GE(calls.size(), 1u) << "a send of phase 1";
    return calls.empty() ? std::string() : calls[0]->request;
  }

  static std::string Message(const char *prefix, const std::string &detail = "") {
    return std::string(prefix) + ":" + detail;
  }
};

inline bool operator==(const PluginStep &a, const PluginStep &b) {
  return a.entry == b.entry && a.kind == b.kind && a.text == b.text;
}
inline std::ostream &operator<<(std::ostream &out, const PluginStep &s) {
  return out << "{entry " << s.entry << ", kind " << s.kind << ", '" << s.text << "'}";
}

}  // namespace cert
}  // namespace nvx::test

#endif  // NVX_TESTS_CERTIFICATE_TEST_FIXTURE_H
