// A soak: 1,000 sequential code logins through one process against one simulator, each on a connection
// of its own, with no failure and no growth of the process's memory once warm.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "e2e_host.h"
#include "sim_process.h"

namespace {

constexpr int kLogins = 1000;
constexpr int kWarmUp = 100;
constexpr int kAnswerSize = 1024;

struct Memory {
  long long heapInUse;  // bytes the allocator has handed out and not got back
  long long residentKiB;
};

Memory Measure() {
  Memory m{0, 0};
  const struct mallinfo2 info = mallinfo2();
  m.heapInUse = static_cast<long long>(info.uordblks + info.hblkhd);
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> m.residentKiB;
      break;
    }
    status.ignore(1 << 16, '\n');
  }
  return m;
}

TEST(Soak, AThousandLoginsWithoutFailureOrMemoryGrowth) {
  e2e::Host &h = e2e::TheHost();
  e2e::SimProcess sim;
  ASSERT_NE(sim.port(), 0) << sim.Output();
  const intptr_t endpoint = h.transport.OpenEndpoint("127.0.0.1", sim.port(), 5000, kAnswerSize);
  e2e::GuardedBuffer response(kAnswerSize);

  int failures = 0;
  Memory warm{0, 0};
  for (int i = 1; i <= kLogins; ++i) {
    const intptr_t cid = h.transport.OpenConnection(endpoint);
    const std::string request = e2e::Request(e2e::kAlice, i);
    const int r = h.engine.Login(cid, endpoint, 0, 0, 0, request.c_str(), e2e::kAlice.typedCode, e2e::kCodePolicy,
                                 response.data(), response.size(), 0, 0);
    if (r != NVX_RESULT_OK) ++failures;
    h.transport.Close(cid);
    if (i == kWarmUp) warm = Measure();
  }
  const Memory end = Measure();

  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(response.GuardIntact());
  std::printf("soak: %d logins; heap in use %lld -> %lld bytes (%+lld), resident %lld -> %lld KiB (%+lld)\n",
              kLogins, warm.heapInUse, end.heapInUse, end.heapInUse - warm.heapInUse, warm.residentKiB,
              end.residentKiB, end.residentKiB - warm.residentKiB);
#if !defined(NVX_SANITIZED)
  // The sanitizers keep freed memory in quarantine; there their leak checker stands in for these.
  EXPECT_LE(end.heapInUse - warm.heapInUse, 0) << "heap grew over " << kLogins - kWarmUp << " logins";
  EXPECT_LE(end.residentKiB - warm.residentKiB, 64) << "resident memory grew";
#endif
  h.transport.CloseEndpoint(endpoint);
}

}  // namespace
