// Cost of one code login (method 1) and one re-login through the exports, with the transport double in
// process answering every send at once from a standing answer and recording nothing, and a log callback
// that does nothing. Reports ns and heap allocations per call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "allocation_counter.h"
#include "login_engine.h"
#include "qvNorvessa.h"
#include "transport_double.h"

namespace {

constexpr int kCodePolicy = 1;

// A host request of 25 fields with the function, an account and a password.
const char kRequest[] =
    "host0|host1|host2|5001|account|host5|host6|password|host8|host9|host10|host11|host12|host13|host14|"
    "host15|host16|host17|host18|host19|host20|host21|host22|host23|host24|";
// The server's acceptance: 41 fields, status "Y" in field 3, the re-login token in field 39.
const char kAnswer[] =
    "0|1|2|Y|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24|25|26|27|28|29|30|31|32|33|34|35|36|"
    "37|38|TOKEN0123456789|40|";

int NVX_CALL IgnoreLog(const char *) { return 0; }

// A host folder with NVXdll/Norvessa.ini offering a code policy, the engine initialised on it.
class BenchHost {
 public:
  BenchHost() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() / ("nvx-login-bench-" + std::to_string(stamp));
    std::filesystem::create_directories(folder_ / "NVXdll");
    std::ofstream(folder_ / "NVXdll" / "Norvessa.ini", std::ios::binary)
        << "[SafePolicy]\r\n1=Code\r\n3=SMS\r\n[SafeSupplier]\r\n1=Alpha,alpha,1\r\n"
           "[SupplierPolicy]\r\n1=1,1\r\n2=1,3\r\n";
    const std::string executable = (folder_ / "host").string();
    nvx::TheEngine().InitInstance(IgnoreLog, executable.c_str());
    TransportDouble_Reset();
    TransportDouble_SetRecording(0);
    TransportDouble_SetStandingAnswer(0, kAnswer);
  }
  ~BenchHost() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  int Login() {
    return NVX_Login(1234, 11, 12, 13, 14, kRequest, "123456", kCodePolicy, response_, sizeof response_, 15, 16);
  }
  int ReLogin() { return NVX_ReLogin(31, kRequest, response_, sizeof response_, 35, 36); }

 private:
  std::filesystem::path folder_;
  char response_[1024] = {};
};

BenchHost &Host() {
  static BenchHost host;
  return host;
}

template <typename Call>
void Measure(benchmark::State &state, Call call) {
  BenchHost &host = Host();
  if (host.Login() != NVX_RESULT_OK) {  // also warms the double's kept buffers
    state.SkipWithError("the code login failed");
    return;
  }
  const long long before = nvx::bench::AllocationCount();
  for (auto _ : state) {
    const int result = call(host);
    benchmark::DoNotOptimize(result);
    if (result != NVX_RESULT_OK) {
      state.SkipWithError("the call was not accepted");
      break;
    }
  }
  nvx::bench::ReportAllocations(state, before);
}

void BM_CodeLogin(benchmark::State &state) {
  Measure(state, [](BenchHost &host) { return host.Login(); });
}
BENCHMARK(BM_CodeLogin);

void BM_CodeReLogin(benchmark::State &state) {
  Measure(state, [](BenchHost &host) { return host.ReLogin(); });
}
BENCHMARK(BM_CodeReLogin);

}  // namespace
