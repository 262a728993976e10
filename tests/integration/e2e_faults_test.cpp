// A broken server seen through the engine: each fault gives NVX_RESULT_COMM with the transport's text,
// logged as a communication error, and nothing written past the host's buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_host.h"
#include "sim_process.h"

namespace {

#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "e2e.texts_gbk.inc"
#undef NVX_TEXT

using e2e::GuardedBuffer;

struct FaultCase {
  const char *name;
  std::vector<std::string> simArguments;
  bool serverStopped;
  int timeoutMs;
  int answerSize;  // the host's buffer and the endpoint's answer size
  // The response text, with PORT for the simulator's port; cut to answerSize - 1 bytes.
  std::string expected;
};

std::string WithPort(std::string text, int port) {
  const size_t at = text.find("PORT");
  if (at != std::string::npos) text.replace(at, 4, std::to_string(port));
  return text;
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, GiveCommWithTheTransportsTextWithinTheBuffer) {
  const FaultCase &c = GetParam();
  e2e::Host &h = e2e::TheHost();
  e2e::SimProcess sim(c.simArguments);
  ASSERT_NE(sim.port(), 0) << sim.Output();
  if (c.serverStopped) {
    ASSERT_EQ(sim.Stop(), 0);
  }

  const intptr_t endpoint = h.transport.OpenEndpoint("127.0.0.1", sim.port(), c.timeoutMs, c.answerSize);
  const intptr_t cid = h.transport.OpenConnection(endpoint);
  GuardedBuffer response(c.answerSize);
  const std::string request = e2e::Request(e2e::kAlice, 1);
  e2e::Log().Mark();

  const int r = h.engine.Login(cid, endpoint, 0, 0, 0, request.c_str(), e2e::kAlice.typedCode, e2e::kCodePolicy,
                               response.data(), response.size(), 0, 0);

  EXPECT_EQ(r, NVX_RESULT_COMM);
  const std::string expected = WithPort(c.expected, sim.port()).substr(0, static_cast<size_t>(c.answerSize - 1));
  EXPECT_EQ(response.Text(), expected);
  EXPECT_TRUE(response.GuardIntact()) << "written past the host's buffer";
  const std::vector<std::string> lines = e2e::Log().LinesSinceMark();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], std::string(kCommError2) + "(CID=" + std::to_string(cid) + "):" + expected);
  EXPECT_EQ(h.transport.IsOpen(cid), 1) << "a transport error leaves closing to the host";
  h.transport.CloseEndpoint(endpoint);
}

INSTANTIATE_TEST_SUITE_P(
    BrokenServers, Faults,
    ::testing::Values(
        FaultCase{"ServerNotRunning", {}, true, 2000, 1024,
                  "VUVuravE: cannot connect to the server (127.0.0.1:PORT: Connection refused)"},
        FaultCase{"ClosesMidAnswer", {"--fault", "close-mid-answer"}, false, 2000, 1024,
                  "VUVuravE: the server closed the connection (127.0.0.1:PORT: answer cut after 39 of 79 bytes)"},
        FaultCase{"AnswersAfterTheTimeout", {"--fault", "delay:5000"}, false, 200, 1024,
                  "VUVuravE: no answer from the server within the timeout (127.0.0.1:PORT: no answer within 200 ms)"},
        // The accepted answer is 79 bytes: a buffer of 79 holds 78 of them and a NUL.
        FaultCase{"AnswerLongerThanTheBuffer", {}, false, 2000, 79,
                  "VUVuravE: answer too large (answer of 79 bytes, the host's buffer holds 78)"},
        FaultCase{"AnswerOverTheFrameLimit", {"--fault", "oversize:70000"}, false, 2000, 1024,
                  "VUVuravE: answer too large (127.0.0.1:PORT: answer frame of 70080 bytes exceeds the frame limit)"},
        // An error text longer than the host's buffer is cut to it.
        FaultCase{"ErrorTextCutToTheBuffer", {}, true, 2000, 16,
                  "VUVuravE: cannot connect to the server (127.0.0.1:PORT: Connection refused)"}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// The boundary of the case above: a buffer of 80 bytes takes the 79-byte answer whole.
TEST(AnswerSize, AnAnswerThatJustFitsIsWrittenWhole) {
  e2e::Host &h = e2e::TheHost();
  e2e::SimProcess sim;
  ASSERT_NE(sim.port(), 0) << sim.Output();
  const intptr_t endpoint = h.transport.OpenEndpoint("127.0.0.1", sim.port(), 2000, 80);
  const intptr_t cid = h.transport.OpenConnection(endpoint);
  GuardedBuffer response(80);
  const std::string request = e2e::Request(e2e::kAlice, 1);

  ASSERT_EQ(h.engine.Login(cid, endpoint, 0, 0, 0, request.c_str(), e2e::kAlice.typedCode, e2e::kCodePolicy,
                           response.data(), response.size(), 0, 0),
            NVX_RESULT_OK);
  EXPECT_EQ(response.Text().size(), 79u);
  EXPECT_EQ(response.data()[79], '\0');
  EXPECT_TRUE(response.GuardIntact());
  h.transport.CloseEndpoint(endpoint);
}

}  // namespace
