// Cost of the certificate method per call: one full certificate login in the verification-code mode and
// one short re-login, through the exports, with in-process outside components that answer at once and do
// no real cryptography, and a log callback that does nothing. Reports ns per call and heap allocations
// per call (allocation_counter.h).
//
// This one source builds two things: the benchmark executable, which itself provides the transport and
// crypto functions the engine imports, and (with NVX_CERT_BENCH_PLUGIN defined) the supplier plug-in the
// engine loads, which answers every entry point with fixed texts.

#ifdef NVX_CERT_BENCH_PLUGIN

#include <cstring>

#include "supplier_plugin.h"

namespace {
int Put(char *out, int size, const char *text) {
  if (out == nullptr || size < 1) return 0;
  const int n = static_cast<int>(std::strlen(text));
  const int kept = n < size - 1 ? n : size - 1;
  std::memcpy(out, text, static_cast<size_t>(kept));
  out[kept] = '\0';
  return kept;
}
}  // namespace

extern "C" {
void NVX_CALL GetSupplierInfo(void *info) { std::memset(info, 0, NVX_SUPPLIER_INFO_SIZE); }
int NVX_CALL InitializeSession(const char *, const char *, char *, int) { return 1; }
void NVX_CALL ClearSession(void) {}
int NVX_CALL ChangePassword(const char *, const char *, char *, int) { return 0; }
int NVX_CALL GetcustCertDetail(char *out, int size, int kind, char *, int) {
  Put(out, size, kind == 1 ? "CN=Bench User,O=Bench" : "KEY2");
  return 1;
}
int NVX_CALL CheckServiceCertValid(const char *, char *, int) { return 1; }
int NVX_CALL SignData(const char *, int, char *out, int *outSize, int *number, char *, int) {
  *outSize = Put(out, *outSize, "MEUCIQDbenchSignatureOfTheSourceData");
  *number = 7;
  return 1;
}
int NVX_CALL VerifySignData(const char *, int, const char *, int, int, char *, int) { return 1; }
// Sealing gives a fixed envelope; opening gives the bench's verification code followed by a payload.
int NVX_CALL Envelope(int kind, const char *, int, char *out, int *outSize, char *, int) {
  *outSize = Put(out, *outSize, kind == 1 ? "ENVELOPE-FOR-THE-SERVER" : "12345678PAYLOAD");
  return 1;
}
int NVX_CALL DownLoadCertificate(const char *, int, char *, int) { return 1; }
int NVX_CALL UpTransCertificate(char *out, int *size, char *, int) {
  *size = Put(out, *size, "CERT");
  return 1;
}
}  // extern "C"

#else  // the benchmark

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "allocation_counter.h"
#include "crypto.h"
#include "login_engine.h"
#include "platform.h"
#include "qvNorvessa.h"
#include "transport.h"

namespace {

// The server's answers of one login: the prepare phase in the verification-code mode (the client
// certificate named, a valid server certificate), then the accepted login or re-login phase.
const char kPrepareAnswer[] =
    "0|1|2|Y|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24|25|26|27|28|29|30|"
    "SERVERSIGNATUREOFTHECHALLENGE|12|DATA-TO-SIGN|SRV-CERT-ITEM,1|735|36|37|38|C1#77|2|";
const char kLoginAnswer[] =
    "0|1|2|Y|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24|25|26|27|28|29|30|"
    "SERVER-ENVELOPE|32|33|34|35|36|37|38|TOKEN39|40|";
const char kRequest[] =
    "host0|host1|host2|5001|user|host5|host6|secret|host8|host9|host10|0|host12|host13|0|0|||host18|0|"
    "host20||host22|host23|";

// Answers the transport gives, in turn: prepare, then login; a re-login gets the login answer.
const char *nextAnswer = kPrepareAnswer;

void WriteAnswer(char *response, const char *answer) { std::memcpy(response, answer, std::strlen(answer) + 1); }

void RunHook(ResponseHook hook, intptr_t cid, const char *request, const char *answer) {
  char out[1024];
  hook(cid, request, answer, out, sizeof out);
}

int NVX_CALL IgnoreLog(const char *) { return 0; }

}  // namespace

// The host's transport, answering at once.
extern "C" {
int NVX_CALL SendRequest(intptr_t, intptr_t, intptr_t, int, int, const char *, char *response, intptr_t, int) {
  WriteAnswer(response, nextAnswer);
  nextAnswer = kLoginAnswer;
  return 0;
}
int NVX_CALL SendRequestHooked(intptr_t cid, intptr_t, intptr_t, int, int, const char *request, char *response,
                               intptr_t, int, ResponseHook hook) {
  WriteAnswer(response, kLoginAnswer);
  RunHook(hook, cid, request, kLoginAnswer);
  return 0;
}
int NVX_CALL SendFunction(intptr_t, int, const char *, char *response, intptr_t, int) {
  WriteAnswer(response, "0|1|2|Y|0|");
  return 0;
}
int NVX_CALL SendFunctionHooked(intptr_t cid, int, const char *request, char *response, intptr_t, int,
                                ResponseHook hook) {
  WriteAnswer(response, kLoginAnswer);
  RunHook(hook, cid, request, kLoginAnswer);
  nextAnswer = kPrepareAnswer;
  return 0;
}
int NVX_CALL GetErrorText(int, char *response, int responseSize) {
  if (responseSize > 0) response[0] = '\0';
  return 0;
}
int NVX_CALL CloseConnection(intptr_t) { return 0; }

// The crypto library: fixed random values, hex as the printable form, identity as the cipher.
int NVX_CALL xGenRandom8Bytes(unsigned char *out) {
  std::memcpy(out, "CHALLNGE", 8);
  return 0;
}
int NVX_CALL xGenRandom(int *value) {
  *value = 12345678;
  return 0;
}
int NVX_CALL xPEMEncode(const unsigned char *in, int inLength, char *out, int *outSize) {
  static const char kHex[] = "0123456789ABCDEF";
  int n = 0;
  for (int i = 0; i < inLength && n + 2 < *outSize; ++i) {
    out[n++] = kHex[in[i] >> 4];
    out[n++] = kHex[in[i] & 15];
  }
  out[n] = '\0';
  return 0;
}
int NVX_CALL xPEMDecode(const char *, int, unsigned char *, int *outSize) {
  *outSize = 0;
  return 0;
}
int NVX_CALL xDecryptData(const unsigned char *, int, unsigned char *out, int *, const char *) {
  out[0] = 0;
  return 0;
}
}  // extern "C"

namespace {

constexpr int kPolicy = 1;
constexpr intptr_t kCid = 1234;

// A host folder with NVXdll/Norvessa.ini and the bench plug-in installed as NVXdll/bench/NVX_bench.
class BenchHost {
 public:
  BenchHost() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() / ("nvx-cert-bench-" + std::to_string(stamp));
    const std::filesystem::path base = folder_ / "NVXdll";
    std::filesystem::create_directories(base / "bench");
    std::ofstream(base / "Norvessa.ini", std::ios::binary)
        << "[SafePolicy]\r\n2=Certificate\r\n[SafeSupplier]\r\n1=Bench,bench,1\r\n[SupplierPolicy]\r\n1=1,2\r\n";
    std::filesystem::copy_file(NVX_CERT_BENCH_PLUGIN_PATH,
                               base / "bench" / (std::string("NVX_bench") + nvx::platform::kModuleSuffix),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string executable = (folder_ / "host").string();
    nvx::TheEngine().InitInstance(IgnoreLog, executable.c_str());
  }
  ~BenchHost() {
    NVX_ExitInstance();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  int Login() {
    return NVX_Login(kCid, 11, 12, 13, 14, kRequest, "certpw", kPolicy, response_, sizeof response_, 15, 16);
  }
  int ReLogin() { return NVX_ReLogin(31, kRequest, response_, sizeof response_, 35, 36); }

 private:
  std::filesystem::path folder_;
  char response_[2048] = {};
};

BenchHost &Host() {
  static BenchHost host;
  return host;
}

void BM_FullCertificateLoginCodeMode(benchmark::State &state) {
  BenchHost &host = Host();
  if (host.Login() != NVX_RESULT_OK) {  // activates the plug-in once; later logins find it active
    state.SkipWithError("the certificate login failed");
    return;
  }
  const long long before = nvx::bench::AllocationCount();
  for (auto _ : state) {
    const int result = host.Login();
    benchmark::DoNotOptimize(result);
    if (result != NVX_RESULT_OK) {
      state.SkipWithError("the certificate login failed");
      break;
    }
  }
  nvx::bench::ReportAllocations(state, before);
}
BENCHMARK(BM_FullCertificateLoginCodeMode);

void BM_ShortCertificateReLogin(benchmark::State &state) {
  BenchHost &host = Host();
  if (host.Login() != NVX_RESULT_OK) {
    state.SkipWithError("the certificate login failed");
    return;
  }
  const long long before = nvx::bench::AllocationCount();
  for (auto _ : state) {
    const int result = host.ReLogin();
    benchmark::DoNotOptimize(result);
    if (result != NVX_RESULT_OK) {
      state.SkipWithError("the short re-login failed");
      break;
    }
  }
  nvx::bench::ReportAllocations(state, before);
}
BENCHMARK(BM_ShortCertificateReLogin);

}  // namespace

BENCHMARK_MAIN();

#endif  // NVX_CERT_BENCH_PLUGIN
