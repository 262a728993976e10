// The reference transport on its own against the simulator: hooked sends, connection ids, error texts,
// reconnecting, and sends from many threads at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e_host.h"
#include "sim_process.h"
#include "vuvurave_host.h"

namespace {

using e2e::Field;

constexpr int kAnswerSize = 512;

// A complete phase-2 request of the code method for alice, as the engine sends it.
std::string CodeLoginRequest() {
  return "E2E|alice|e2e|5001|1|||alice-pw-7741||||3|||2|1|||318272|1||nvxsim|";
}

struct HookCall {
  int calls = 0;
  intptr_t connection = 0;
  std::string request;
  std::string answer;
  std::string output;      // what the hook writes into out
  bool writeResponse = false;
  char *response = nullptr;  // written during the hook when writeResponse, as the engine's failure report does
} hookCall;

int NVX_CALL RecordingHook(intptr_t connection, const char *request, const char *answer, char *out, int outSize) {
  ++hookCall.calls;
  hookCall.connection = connection;
  hookCall.request = request;
  hookCall.answer = answer;
  if (hookCall.writeResponse) std::strcpy(hookCall.response, "engine message");
  std::snprintf(out, static_cast<size_t>(outSize), "%s", hookCall.output.c_str());
  return static_cast<int>(std::strlen(out));
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sim_.port(), 0) << sim_.Output();
    endpoint_ = h_.transport.OpenEndpoint("127.0.0.1", sim_.port(), 5000, kAnswerSize);
    ASSERT_NE(endpoint_, 0);
    hookCall = HookCall();
  }
  void TearDown() override { h_.transport.CloseEndpoint(endpoint_); }

  int SendHooked(intptr_t cid, const std::string &request, char *response) {
    return h_.SendRequestHooked(cid, endpoint_, 0, 0, 0, request.c_str(), response, 0, 0, RecordingHook);
  }
  std::string ErrorText(int code) {
    char text[256] = {};
    h_.GetErrorText(code, text, sizeof text);
    return text;
  }

  e2e::Host &h_ = e2e::TheHost();
  e2e::SimProcess sim_;
  intptr_t endpoint_ = 0;
};

TEST_F(Transport, HookSeesTheExchangeAndItsOutputReplacesAnswerField31) {
  const intptr_t cid = h_.transport.OpenConnection(endpoint_);
  hookCall.output = "opened payload";
  char response[kAnswerSize] = {};

  ASSERT_EQ(SendHooked(cid, CodeLoginRequest(), response), VUV_OK);

  EXPECT_EQ(hookCall.calls, 1);
  EXPECT_EQ(hookCall.connection, cid);
  EXPECT_EQ(hookCall.request, CodeLoginRequest());
  EXPECT_EQ(Field(hookCall.answer, 3), "Y");
  const std::string written = response;
  EXPECT_EQ(Field(written, 31), "opened payload");
  // Everything else is the server's answer as it came.
  EXPECT_EQ(written.substr(0, 30), hookCall.answer.substr(0, 30));
  EXPECT_EQ(Field(written, 39), Field(hookCall.answer, 39));
}

TEST_F(Transport, EmptyHookOutputLeavesTheAnswerAsItCame) {
  const intptr_t cid = h_.transport.OpenConnection(endpoint_);
  char response[kAnswerSize] = {};
  ASSERT_EQ(SendHooked(cid, CodeLoginRequest(), response), VUV_OK);
  EXPECT_EQ(std::string(response), hookCall.answer);
}

TEST_F(Transport, TheAnswerReplacesWhatTheHookWroteIntoResponse) {
  const intptr_t cid = h_.transport.OpenConnection(endpoint_);
  char response[kAnswerSize] = {};
  hookCall.writeResponse = true;
  hookCall.response = response;
  ASSERT_EQ(SendHooked(cid, CodeLoginRequest(), response), VUV_OK);
  EXPECT_EQ(std::string(response), hookCall.answer);
}

TEST_F(Transport, HookOutputThatOverflowsTheBufferFailsWithoutWriting) {
  const intptr_t cid = h_.transport.OpenConnection(endpoint_);
  hookCall.output = std::string(kAnswerSize - 40, 'p');
  char response[kAnswerSize];
  std::memset(response, '#', sizeof response);

  EXPECT_EQ(SendHooked(cid, CodeLoginRequest(), response), VUV_ERROR_ANSWER_TOO_LARGE);
  EXPECT_EQ(hookCall.calls, 1);
  for (char c : response) ASSERT_EQ(c, '#');
  EXPECT_EQ(ErrorText(VUV_ERROR_ANSWER_TOO_LARGE).rfind("VUVuravE: answer too large (answer with the hook's output", 0),
            0u);
}

TEST_F(Transport, FunctionSendsNeedALoginConnection) {
  char response[kAnswerSize] = {};
  EXPECT_EQ(h_.SendFunction(0, 5492, "a|b|c|5492|", response, 0, -2), VUV_ERROR_UNKNOWN_CID);
  EXPECT_EQ(h_.SendFunctionHooked(0, 5001, CodeLoginRequest().c_str(), response, 0, 0, RecordingHook),
            VUV_ERROR_UNKNOWN_CID);
  EXPECT_EQ(ErrorText(VUV_ERROR_UNKNOWN_CID), "VUVuravE: unknown connection (cid 0 needs an endpoint)");
  EXPECT_EQ(hookCall.calls, 0);
}

TEST_F(Transport, ClosedAndUnknownConnectionsAreRefused) {
  const intptr_t cid = h_.transport.OpenConnection(endpoint_);
  char response[kAnswerSize] = {};
  ASSERT_EQ(h_.SendRequest(cid, endpoint_, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0), VUV_OK);
  ASSERT_EQ(h_.transport.Close(cid), VUV_OK);

  EXPECT_EQ(h_.SendRequest(cid, endpoint_, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0), VUV_ERROR_UNKNOWN_CID);
  EXPECT_EQ(ErrorText(VUV_ERROR_UNKNOWN_CID), "VUVuravE: unknown connection (cid " + std::to_string(cid) + ")");
  EXPECT_EQ(h_.transport.Close(cid), VUV_ERROR_UNKNOWN_CID);
  EXPECT_EQ(h_.SendRequest(0, cid, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0), VUV_ERROR_UNKNOWN_CID)
      << "a cid is no endpoint";
  EXPECT_EQ(h_.transport.OpenConnection(cid), 0);
}

TEST_F(Transport, EndpointArgumentsOutOfRangeAreRefused) {
  struct Case {
    const char *address;
    int port, timeoutMs, answerSize;
  };
  const Case refused[] = {{nullptr, 1, 1, 2},   {"", 1, 1, 2},          {"127.0.0.1", 0, 1, 2},
                          {"127.0.0.1", 65536, 1, 2}, {"127.0.0.1", 1, 0, 2}, {"127.0.0.1", 1, 1, 1},
                          {"127.0.0.1", 1, 1, VUV_FRAME_LIMIT + 2}};
  for (const Case &c : refused) {
    EXPECT_EQ(h_.transport.OpenEndpoint(c.address, c.port, c.timeoutMs, c.answerSize), 0)
        << c.port << " " << c.timeoutMs << " " << c.answerSize;
  }
  const intptr_t largest = h_.transport.OpenEndpoint("127.0.0.1", 65535, 1, VUV_FRAME_LIMIT + 1);
  EXPECT_NE(largest, 0);
  h_.transport.CloseEndpoint(largest);
}

TEST_F(Transport, ErrorTextsStayWithinTheirBuffer) {
  struct Case {
    int size;
    const char *expected;  // nullptr: nothing written
  };
  const Case cases[] = {{0, nullptr}, {1, ""}, {2, "V"}, {11, "VUVuravE: "}, {64, "VUVuravE: unknown error 999"}};
  for (const Case &c : cases) {
    char text[80];
    std::memset(text, '#', sizeof text);
    h_.GetErrorText(999, text, c.size);
    if (c.expected == nullptr) {
      EXPECT_EQ(text[0], '#') << "size " << c.size;
    } else {
      EXPECT_STREQ(text, c.expected) << "size " << c.size;
    }
    EXPECT_EQ(text[c.size], '#') << "size " << c.size << ": written past the buffer";
  }
}

TEST_F(Transport, ASendConnectsAgainAfterTheServerCameBack) {
  const int port = sim_.port();
  const intptr_t cid = h_.transport.OpenConnection(endpoint_);
  char response[kAnswerSize] = {};
  ASSERT_EQ(sim_.Stop(), 0);
  ASSERT_EQ(h_.SendRequest(cid, endpoint_, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0),
            VUV_ERROR_CANNOT_CONNECT);

  e2e::SimProcess again({"--port", std::to_string(port)});
  ASSERT_EQ(again.port(), port) << again.Output();
  EXPECT_EQ(h_.SendRequest(cid, endpoint_, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0), VUV_OK);
  EXPECT_EQ(Field(response, 3), "Y");
}

// A send waiting for a late answer ends when another thread closes its connection (the endpoint's
// timeout is far away: only the close can end it with this code).
TEST(TransportClose, CloseConnectionFromAnotherThreadEndsASendInProgress) {
  e2e::Host &h = e2e::TheHost();
  e2e::SimProcess slow({"--fault", "delay:30000"});
  ASSERT_NE(slow.port(), 0) << slow.Output();
  const intptr_t endpoint = h.transport.OpenEndpoint("127.0.0.1", slow.port(), 60000, kAnswerSize);
  const intptr_t cid = h.transport.OpenConnection(endpoint);
  int code = -1;
  std::string text;
  std::thread sender([&] {
    char response[kAnswerSize] = {};
    code = h.SendRequest(cid, endpoint, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0);
    h.GetErrorText(code, response, sizeof response);
    text = response;
  });
  // Once the simulator has the request, the send is waiting for the answer.
  while (slow.Output().find("5001-2 alice") == std::string::npos) std::this_thread::yield();
  EXPECT_EQ(h.transport.Close(cid), VUV_OK);
  sender.join();
  EXPECT_EQ(code, VUV_ERROR_CONNECTION_CLOSED);
  EXPECT_EQ(text, "VUVuravE: the server closed the connection (127.0.0.1:" + std::to_string(slow.port()) +
                      ": connection ended by the host)");
  h.transport.CloseEndpoint(endpoint);
}

// Threads with a login connection each, and threads using their own pre-login connection (cid 0) that
// they end after every send: every answer is the answer to the thread's own request.
TEST_F(Transport, SendsFromManyThreadsEachGetTheirOwnAnswers) {
  constexpr int kThreads = 8;
  constexpr int kSends = 100;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool preLogin = t % 2 == 1;
      const intptr_t cid = preLogin ? 0 : h_.transport.OpenConnection(endpoint_);
      char response[kAnswerSize];
      for (int i = 0; i < kSends; ++i) {
        const std::string function = "9" + std::to_string(t) + "x" + std::to_string(i);
        const std::string request = "T|t|t|" + function + "|";
        std::memset(response, 0, sizeof response);
        const int code = h_.SendRequest(cid, endpoint_, 0, 0, 0, request.c_str(), response, 0, 0);
        if (code != VUV_OK || Field(response, 5) != "unknown function " + function) ++wrong;
        if (preLogin) h_.transport.Close(0);
      }
      if (!preLogin) h_.transport.Close(cid);
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// How many of alice's logins the simulator has printed (its console is written by a thread of its own:
// waits at most 5 s for at least `least` of them).
int LoginsAnswered(const e2e::SimProcess &sim, int least) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const std::string output = sim.Output();
    int n = 0;
    for (size_t at = output.find("5001-2 alice"); at != std::string::npos; at = output.find("5001-2 alice", at + 1)) ++n;
    if (n >= least || std::chrono::steady_clock::now() > deadline) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A server that answers one request with two frames: the second is not taken for the next request's
// answer. The send that finds it fails without sending, the socket is dropped, and the send after it
// connects anew.
TEST(TransportUnsolicited, BytesWaitingBeforeARequestFailTheSendAndCloseTheConnection) {
  e2e::Host &h = e2e::TheHost();
  e2e::SimProcess twice({"--fault", "double-answer"});
  ASSERT_NE(twice.port(), 0) << twice.Output();
  const intptr_t endpoint = h.transport.OpenEndpoint("127.0.0.1", twice.port(), 5000, kAnswerSize);
  const intptr_t cid = h.transport.OpenConnection(endpoint);
  char response[kAnswerSize];
  ASSERT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0), VUV_OK);
  EXPECT_EQ(Field(response, 3), "Y");
  const std::string first = response;

  std::memset(response, '#', sizeof response);
  EXPECT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0),
            VUV_ERROR_UNSOLICITED_ANSWER);
  EXPECT_EQ(response[0], '#') << "nothing written into the response";
  char text[256] = {};
  h.GetErrorText(VUV_ERROR_UNSOLICITED_ANSWER, text, sizeof text);
  EXPECT_EQ(std::string(text), "VUVuravE: the server sent an answer that was not asked for (127.0.0.1:" +
                                   std::to_string(twice.port()) + ": " + std::to_string(4 + first.size()) +
                                   " bytes came before the request was sent; connection closed)");

  // The next send has a connection of its own again. The simulator prints its requests in order, so once
  // it shows this one, a failed send that had reached it would show too.
  ASSERT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0), VUV_OK);
  EXPECT_EQ(Field(response, 3), "Y");
  EXPECT_EQ(LoginsAnswered(twice, 2), 2) << "the failed send reached the server:\n" << twice.Output();
  h.transport.CloseEndpoint(endpoint);
}

// A connection the server ended while it was idle is connected anew before the request goes out.
TEST(TransportIdle, AConnectionTheServerClosedWhileIdleIsConnectedAnew) {
  e2e::Host &h = e2e::TheHost();
  e2e::SimProcess sim({"--idle-seconds", "1"});
  ASSERT_NE(sim.port(), 0) << sim.Output();
  const intptr_t endpoint = h.transport.OpenEndpoint("127.0.0.1", sim.port(), 5000, kAnswerSize);
  const intptr_t cid = h.transport.OpenConnection(endpoint);
  char response[kAnswerSize] = {};
  ASSERT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0), VUV_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the server's idle limit
  EXPECT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0), VUV_OK);
  EXPECT_EQ(Field(response, 3), "Y");
  h.transport.CloseEndpoint(endpoint);
}

// A server whose listen queue is full never completes the handshake: the send fails as a connection that
// could not be made, within the endpoint's timeout, however far the handshake got before the request.
TEST(TransportConnect, AHandshakeThatNeverCompletesIsNoConnection) {
  e2e::Host &h = e2e::TheHost();
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
  std::vector<int> queued;  // never accepted: the queue is full after them
  for (int i = 0; i < 2; ++i) {
    queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(queued.back(), reinterpret_cast<sockaddr *>(&address), sizeof address);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const intptr_t endpoint = h.transport.OpenEndpoint("127.0.0.1", ntohs(address.sin_port), 300, kAnswerSize);
  const intptr_t cid = h.transport.OpenConnection(endpoint);
  char response[kAnswerSize];
  std::memset(response, '#', sizeof response);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, CodeLoginRequest().c_str(), response, 0, 0),
            VUV_ERROR_CANNOT_CONNECT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(response[0], '#') << "nothing written into the response";
  char text[256] = {};
  h.GetErrorText(VUV_ERROR_CANNOT_CONNECT, text, sizeof text);
  EXPECT_NE(std::string(text).find("no connection within 300 ms"), std::string::npos) << text;
  h.transport.CloseEndpoint(endpoint);
  for (const int fd : queued) close(fd);
  close(listener);
}

}  // namespace
