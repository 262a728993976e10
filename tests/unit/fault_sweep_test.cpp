// Fault injection through every outside call: for each call that the transport, the supplier plug-in or
// the crypto library gets during a whole flow, one run in which exactly that call fails. The flows are a
// full certificate login in the verification-code mode with an upload and a download, a certificate
// login in which the server proves itself by its answer to the challenge, and an SMS pre-login followed
// by the login; each run ends with NVX_ExitInstance. The table below says, call by call, how the run must
// end: the result, the text in the host's buffer and how often the connection was closed; every run
// must also leave no plug-in loaded after the exit, and (under LeakSanitizer) no memory behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "certificate_test_fixture.h"
#include "crypto_double.h"
#include "plugin_double_install.h"
#include "plugin_double_script.h"
#include "qvNorvessa.h"
#include "transport_double.h"

#if defined(__SANITIZE_ADDRESS__)
#define NVX_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NVX_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef NVX_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace nvx::test::cert {
namespace {

// Whether LeakSanitizer finds heap memory that nothing points to any more (false where it does not run).
bool LeaksNow() {
#ifdef NVX_TEST_LEAK_CHECK
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

enum class Flow { kFullCertificate, kChallengeProof, kSms };
enum class Outside { kTransport, kPlugin, kCrypto };

constexpr int kCertificatePolicy = 1;  // supplier CertA (appId "certa"), method 2
constexpr int kSmsPolicy = 2;          // the same supplier, method 3
constexpr char kSupplierName[] = "CertA";
constexpr int kFaultCode = 7;
constexpr char kFaultText[] = "FAULT";       // what a failing plug-in call writes into its message buffer
constexpr char kCommText[] = "transport error 7";  // the transport double's text for kFaultCode
constexpr int kResponseSize = 4096;

std::string SweepIni() {
  return "[SafePolicy]\r\n1=Code\r\n2=Certificate\r\n3=SMS\r\n"
         "[SafeSupplier]\r\n1=CertA,certa,1\r\n"
         "[SupplierPolicy]\r\n1=1,2\r\n2=1,3\r\n";
}

// The answers that end each flow when nothing fails.
std::string CertificateDone() { return LoginAnswer(); }
std::string SmsPreLoginAnswer() { return Join(With(Numbered(41), {{3, "Y"}})); }
std::string SmsDone() { return Join(With(Numbered(41), {{3, "Y"}, {39, "SMSTOKEN"}})); }

std::string Failure(const char *prefix, const std::string &detail = "") { return std::string(prefix) + ":" + detail; }

// One run: the call that fails and how the run must end.
struct Fault {
  const char *name;     // the call, as the flow makes it
  Flow flow;
  Outside outside;
  int call;             // its number among the calls of that component in the flow, from 1
  int operation;        // what the call is: a TransportOperation, a PluginEntry or a CryptoFunction
  int kind;             // GetcustCertDetail and Envelope: the kind asked for (0 otherwise)
  bool errorTextFails;  // a send: the GetErrorText that follows it fails too
  int result;           // of the last step run (the flow stops at the first step that does not give 1)
  std::string response; // the host's buffer after that step
  int closes;           // CloseConnection calls in the whole run
};

std::ostream &operator<<(std::ostream &out, const Fault &f) { return out << f.name; }

const char *FlowName(Flow flow) {
  switch (flow) {
    case Flow::kFullCertificate: return "FullCertificate";
    case Flow::kChallengeProof: return "ChallengeProof";
    case Flow::kSms: return "Sms";
  }
  return "";
}

// What each failing call ends in, call by call. A failing send gets the transport's text for its code (or
// nothing, when GetErrorText fails too) and -1, with the connection left open; a failing plug-in call
// gets the step's message and its text after the colon, -2 and one close; a crypto call's result is
// never looked at, so a failing one changes only what it would have written.
std::vector<Fault> FaultTable() {
  const std::string done = CertificateDone();
  const std::string smsDone = SmsDone();
  const int ok = NVX_RESULT_OK;
  const int comm = NVX_RESULT_COMM;
  const int failed = NVX_RESULT_FAILED;
  const Flow full = Flow::kFullCertificate;
  const Flow proof = Flow::kChallengeProof;
  const Flow sms = Flow::kSms;
  const Outside transport = Outside::kTransport;
  const Outside plugin = Outside::kPlugin;
  const Outside crypto = Outside::kCrypto;
  return {
      // Full certificate login, verification-code mode: prepare, upload of two pieces, download of one
      // further piece, login phase through the hooked send.
      {"PrepareSend", full, transport, 1, kOpSendRequest, 0, false, comm, kCommText, 0},
      {"PrepareSendAndErrorText", full, transport, 1, kOpSendRequest, 0, true, comm, "", 0},
      {"UploadPiece1Send", full, transport, 2, kOpSendFunction, 0, false, comm, kCommText, 0},
      {"UploadPiece1SendAndErrorText", full, transport, 2, kOpSendFunction, 0, true, comm, "", 0},
      {"UploadPiece2Send", full, transport, 3, kOpSendFunction, 0, false, comm, kCommText, 0},
      {"UploadPiece2SendAndErrorText", full, transport, 3, kOpSendFunction, 0, true, comm, "", 0},
      {"DownloadFirstSend", full, transport, 4, kOpSendFunction, 0, false, comm, kCommText, 0},
      {"DownloadFirstSendAndErrorText", full, transport, 4, kOpSendFunction, 0, true, comm, "", 0},
      {"DownloadPieceSend", full, transport, 5, kOpSendFunction, 0, false, comm, kCommText, 0},
      {"DownloadPieceSendAndErrorText", full, transport, 5, kOpSendFunction, 0, true, comm, "", 0},
      {"LoginPhaseSend", full, transport, 6, kOpSendFunctionHooked, 0, false, comm, kCommText, 0},
      {"LoginPhaseSendAndErrorText", full, transport, 6, kOpSendFunctionHooked, 0, true, comm, "", 0},
      // GetSupplierInfo has no result, and a record that reports no method still covers a supplier whose
      // configuration asks for none.
      {"GetSupplierInfo", full, plugin, 1, kPluginGetSupplierInfo, 0, false, ok, done, 0},
      {"InitializeSession", full, plugin, 2, kPluginInitializeSession, 0, false, failed,
       Failure(kSupplierName, kFaultText), 1},
      {"GetcustCertDetailDetails", full, plugin, 3, kPluginGetcustCertDetail, 1, false, failed,
       Failure(kSupplierCallFailed, kFaultText), 1},
      {"UpTransCertificate", full, plugin, 4, kPluginUpTransCertificate, 0, false, failed,
       Failure(kUploadFailed, kFaultText), 1},
      // The server certificate already counts as not valid here; the download follows either way.
      {"CheckServiceCertValid", full, plugin, 5, kPluginCheckServiceCertValid, 0, false, ok, done, 0},
      {"DownLoadCertificate", full, plugin, 6, kPluginDownLoadCertificate, 0, false, failed,
       Failure(kDownloadFailed, kFaultText), 1},
      {"VerifySignData", full, plugin, 7, kPluginVerifySignData, 0, false, failed,
       Failure(kServerSignatureWrong, kFaultText), 1},
      {"SignData", full, plugin, 8, kPluginSignData, 0, false, failed, Failure(kSignFailed, kFaultText), 1},
      {"EnvelopeSeal", full, plugin, 9, kPluginEnvelope, 1, false, failed, Failure(kSealFailed, kFaultText), 1},
      // The hook reports the failed opening into the host's buffer, where the transport double has already
      // written the answer: what the engine then reads as the answer carries no "Y", so the login phase is
      // refused (and the connection closed at once).
      {"EnvelopeOpen", full, plugin, 10, kPluginEnvelope, 2, false, NVX_RESULT_REFUSED,
       Failure(kOpenFailed, kFaultText), 1},
      {"ClearSessionAtExit", full, plugin, 11, kPluginClearSession, 0, false, ok, done, 0},
      // No random bytes: the challenge is empty, which the plug-in's signature check accepts here.
      {"GenRandom8Bytes", full, crypto, 1, kCryptoGenRandom8Bytes, 0, false, ok, done, 0},
      {"PEMEncode", full, crypto, 2, kCryptoPEMEncode, 0, false, ok, done, 0},
      // No random number: the code is "0", which the server's envelope ("12345678...") does not begin with.
      {"GenRandom", full, crypto, 3, kCryptoGenRandom, 0, false, failed, Failure(kCodeMismatch), 1},

      // Certificate login without the code mode, the server proving itself by its answer to the challenge.
      {"PrepareSend", proof, transport, 1, kOpSendRequest, 0, false, comm, kCommText, 0},
      {"PrepareSendAndErrorText", proof, transport, 1, kOpSendRequest, 0, true, comm, "", 0},
      {"LoginPhaseSend", proof, transport, 2, kOpSendFunctionHooked, 0, false, comm, kCommText, 0},
      {"LoginPhaseSendAndErrorText", proof, transport, 2, kOpSendFunctionHooked, 0, true, comm, "", 0},
      {"GetSupplierInfo", proof, plugin, 1, kPluginGetSupplierInfo, 0, false, ok, done, 0},
      {"InitializeSession", proof, plugin, 2, kPluginInitializeSession, 0, false, failed,
       Failure(kSupplierName, kFaultText), 1},
      {"GetcustCertDetailDetails", proof, plugin, 3, kPluginGetcustCertDetail, 1, false, failed,
       Failure(kSupplierCallFailed, kFaultText), 1},
      {"GetcustCertDetailKey", proof, plugin, 4, kPluginGetcustCertDetail, 2, false, failed,
       Failure(kChallengeAnswerWrong, kFaultText), 1},
      {"SignData", proof, plugin, 5, kPluginSignData, 0, false, failed, Failure(kSignFailed, kFaultText), 1},
      {"ClearSessionAtExit", proof, plugin, 6, kPluginClearSession, 0, false, ok, done, 0},
      // The server's right answer deciphers to the challenge it was sent; an empty challenge is not it.
      {"GenRandom8Bytes", proof, crypto, 1, kCryptoGenRandom8Bytes, 0, false, failed,
       Failure(kChallengeAnswerWrong), 1},
      {"PEMEncode", proof, crypto, 2, kCryptoPEMEncode, 0, false, ok, done, 0},
      {"PEMDecode", proof, crypto, 3, kCryptoPEMDecode, 0, false, failed, Failure(kChallengeAnswerWrong), 1},
      {"DecryptData", proof, crypto, 4, kCryptoDecryptData, 0, false, failed, Failure(kChallengeAnswerWrong), 1},

      // SMS pre-login (which ends its connection whatever its result), then the login.
      {"PreLoginSend", sms, transport, 1, kOpSendRequest, 0, false, comm, kCommText, 1},
      {"PreLoginSendAndErrorText", sms, transport, 1, kOpSendRequest, 0, true, comm, "", 1},
      {"PreLoginClose", sms, transport, 2, kOpCloseConnection, 0, false, ok, smsDone, 1},
      {"LoginSend", sms, transport, 3, kOpSendRequest, 0, false, comm, kCommText, 1},
      {"LoginSendAndErrorText", sms, transport, 3, kOpSendRequest, 0, true, comm, "", 1},
  };
}

// One component's calls in a run, as (operation, kind), in order.
using CallList = std::vector<std::pair<int, int>>;

CallList TransportCalls() {
  CallList calls;
  for (int i = 0; i < TransportDouble_CallCount(); ++i) calls.emplace_back(TransportDouble_Call(i)->operation, 0);
  return calls;
}

CallList PluginCalls() {
  CallList calls;
  for (int i = 0; i < PluginDouble_CallCount(); ++i) {
    const PluginCall *c = PluginDouble_Call(i);
    if (c->entry == kPluginLoaded || c->entry == kPluginUnloaded) continue;
    const bool hasKind = c->entry == kPluginGetcustCertDetail || c->entry == kPluginEnvelope;
    calls.emplace_back(c->entry, hasKind ? c->kind : 0);
  }
  return calls;
}

CallList CryptoCalls() {
  CallList calls;
  for (int n = 1; n <= CryptoDouble_CallNumber(); ++n) calls.emplace_back(CryptoDouble_FunctionOf(n), 0);
  return calls;
}

CallList CallsOf(Outside outside) {
  switch (outside) {
    case Outside::kTransport: return TransportCalls();
    case Outside::kPlugin: return PluginCalls();
    case Outside::kCrypto: return CryptoCalls();
  }
  return {};
}

// An initialised engine over a certificate and an SMS policy of one supplier whose plug-in is the
// double, every double reset and scripted for flows that succeed.
class SweepFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    WriteIni(SweepIni());
    ASSERT_FALSE(plugin_double::Install(base, kAppId).empty()) << "plug-in double not installed";
    Init();
    CapturedLog().clear();
    std::memset(response, 0, sizeof response);
    ScriptSucceedingCertificateLogin();
    Script(kPluginUpTransCertificate, 0, 1, (std::string(128, 'a') + "bb").c_str());
    Script(kPluginCheckServiceCertValid, 0, 0, nullptr);
  }

  static void Script(int entry, int kind, int result, const char *out) {
    PluginDouble_SetAnswer(kAppId, entry, kind, result, out, nullptr);
  }
  static void Push(const std::string &answer) { TransportDouble_Push(0, answer.c_str()); }

  int CertificateLogin() {
    const std::string request = Join(HostRequest());
    return NVX_Login(kCid, 11, 12, 13, 14, request.c_str(), kCertPassword, kCertificatePolicy, response,
                     kResponseSize, 15, 16);
  }

  // Runs the flow's steps until one does not give 1; returns the last step's result. The engine is not
  // exited here.
  int RunFlow(Flow flow) {
    switch (flow) {
      case Flow::kFullCertificate: {
        Prepare p;
        p.mode = "2";
        p.clientStatus = "0";      // the server holds no certificate of this client: upload
        p.serverStatus = "SRV,1";  // the plug-in finds it not valid, the server offers it: download
        Push(PrepareAnswer(p));
        Push(TransferAnswer("Y"));
        Push(TransferAnswer("Y"));
        Push(TransferAnswer("Y", "1"));
        Push(PieceAnswer("SERVERCERT"));
        Push(CertificateDone());
        return CertificateLogin();
      }
      case Flow::kChallengeProof: {
        Prepare p;
        p.mode = "1";
        p.serverStatus = "-1000";    // no server certificate: the server answers the challenge
        p.signature = kChallengePem; // which the crypto double deciphers to the challenge itself
        Push(PrepareAnswer(p));
        Push(CertificateDone());
        return CertificateLogin();
      }
      case Flow::kSms: {
        Push(SmsPreLoginAnswer());
        Push(SmsDone());
        const std::string request = Join(HostRequest());
        const int r = NVX_PreLogin(21, 22, 23, 24, request.c_str(), "ignored", kSmsPolicy, response,
                                   kResponseSize, 25, 26);
        if (r != NVX_RESULT_OK) return r;
        return NVX_Login(kCid, 11, 12, 13, 14, request.c_str(), "654321", kSmsPolicy, response, kResponseSize,
                         15, 16);
      }
    }
    return 0;
  }

  char response[kResponseSize];
};

class FaultSweepTest : public SweepFixture, public ::testing::WithParamInterface<Fault> {};

TEST_P(FaultSweepTest, TheRunEndsAsTheFailingStepMust) {
  const Fault &f = GetParam();
  const bool leakedBefore = LeaksNow();
  switch (f.outside) {
    case Outside::kTransport:
      TransportDouble_FailCall(f.call, kFaultCode);
      if (f.errorTextFails) TransportDouble_FailCall(f.call + 1, kFaultCode);
      break;
    case Outside::kPlugin: PluginDouble_FailCall(f.call, kFaultText); break;
    case Outside::kCrypto: CryptoDouble_FailCall(f.call); break;
  }

  const int result = RunFlow(f.flow);
  const std::string answer(response, strnlen(response, sizeof response));
  const std::vector<std::string> log = CapturedLog();
  NVX_ExitInstance();

  // The call that was to fail is the one the row names, and it was made.
  const CallList calls = CallsOf(f.outside);
  ASSERT_GE(static_cast<int>(calls.size()), f.call) << "the failing call was never made";
  EXPECT_EQ(calls[static_cast<size_t>(f.call - 1)], std::make_pair(f.operation, f.kind));
  if (f.errorTextFails) {
    ASSERT_GT(static_cast<int>(calls.size()), f.call) << "no GetErrorText after the failed send";
    EXPECT_EQ(calls[static_cast<size_t>(f.call)].first, kOpGetErrorText);
  }

  EXPECT_EQ(result, f.result);
  EXPECT_EQ(answer, f.response);
  if (result == NVX_RESULT_FAILED) {
    EXPECT_EQ(std::count(log.begin(), log.end(), "[NVX]" + f.response), 1) << "the message is logged once";
  }

  // Each connection is closed at most once, and only where the flow says.
  std::map<intptr_t, int> closesOf;
  for (int i = 0; i < TransportDouble_CallCount(); ++i) {
    const TransportCall *call = TransportDouble_Call(i);
    if (call->operation == kOpCloseConnection) ++closesOf[call->cid];
  }
  EXPECT_EQ(TransportDouble_CountOf(kOpCloseConnection), f.closes);
  for (const auto &[cid, closes] : closesOf) EXPECT_LE(closes, 1) << "connection " << cid;

  // Nothing stays loaded or active after the exit, whether the activation failed or not.
  EXPECT_EQ(PluginDouble_LoadedCount(nullptr), 0);
  EXPECT_EQ(PluginDouble_CountOf(nullptr, kPluginLoaded), PluginDouble_CountOf(nullptr, kPluginUnloaded));
  EXPECT_FALSE(TheEngine().suppliers.HasActivePlugin());
  EXPECT_FALSE(LeaksNow() && !leakedBefore) << "memory left behind (see the LeakSanitizer report above)";
}

INSTANTIATE_TEST_SUITE_P(EveryOutsideCall, FaultSweepTest, ::testing::ValuesIn(FaultTable()),
                         [](const ::testing::TestParamInfo<Fault> &info) {
                           const char *outside = info.param.outside == Outside::kTransport ? "Transport"
                                                 : info.param.outside == Outside::kPlugin  ? "Plugin"
                                                                                           : "Crypto";
                           return std::string(FlowName(info.param.flow)) + "_" + outside + "_" + info.param.name;
                         });

// The table holds one row for every outside call that each flow makes when nothing fails (and the sends
// once more, with GetErrorText failing too), in the order the calls are made.
using FaultTableTest = SweepFixture;

TEST_F(FaultTableTest, CoversEveryCallOfEveryFlow) {
  const std::vector<Fault> table = FaultTable();
  for (Flow flow : {Flow::kFullCertificate, Flow::kChallengeProof, Flow::kSms}) {
    SCOPED_TRACE(FlowName(flow));
    TearDown();
    SetUp();
    EXPECT_EQ(RunFlow(flow), NVX_RESULT_OK);
    NVX_ExitInstance();
    for (Outside outside : {Outside::kTransport, Outside::kPlugin, Outside::kCrypto}) {
      CallList rows;
      for (const Fault &f : table) {
        if (f.flow != flow || f.outside != outside || f.errorTextFails) continue;
        EXPECT_EQ(f.call, static_cast<int>(rows.size()) + 1) << f.name << ": rows in call order, none missing";
        rows.emplace_back(f.operation, f.kind);
      }
      EXPECT_EQ(rows, CallsOf(outside)) << "component " << static_cast<int>(outside);
    }
    for (const Fault &f : table) {
      if (f.flow == flow && f.outside == Outside::kTransport && f.operation != kOpCloseConnection) {
        const bool paired = std::any_of(table.begin(), table.end(), [&](const Fault &g) {
          return g.flow == flow && g.outside == Outside::kTransport && g.call == f.call &&
                 g.errorTextFails != f.errorTextFails;
        });
        EXPECT_TRUE(paired) << f.name << ": a send is swept with and without GetErrorText failing";
      }
    }
  }
}

}  // namespace
}  // namespace nvx::test::cert
