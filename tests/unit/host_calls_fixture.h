// The host's side of a login test, shared by the login-flow and certificate fixtures: the login
// exports called with fixed host values into the fixture's answer buffer, and the transport double's
// record of the calls the engine made.
#ifndef NVX_TESTS_HOST_CALLS_FIXTURE_H
#define NVX_TESTS_HOST_CALLS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "qvNorvessa.h"
#include "transport_double.h"

namespace nvx::test {

// kResponseSize: the size of the answer buffer the exports are given.
template <size_t kResponseSize>
class HostCallsFixture : public EngineFixture {
 protected:
  // NVX_Login with the host values 11 to 16.
  int LoginAs(intptr_t cid, int policy, const std::string &request, const char *code) {
    return NVX_Login(cid, 11, 12, 13, 14, request.c_str(), code, policy, response, sizeof response, 15, 16);
  }
  // NVX_ReLogin with the host values 31, 35 and 36.
  int ReLogin(const std::string &request) {
    return NVX_ReLogin(31, request.c_str(), response, sizeof response, 35, 36);
  }

  // Transport call index (a failed expectation, never a crash, when there is none).
  static const TransportCall &Call(int index) {
    const TransportCall *call = TransportDouble_Call(index);
    EXPECT_NE(call, nullptr) << "no transport call " << index;
    static const TransportCall none{};
    return call != nullptr ? *call : none;
  }
  static int Calls() { return TransportDouble_CallCount(); }
  static int CountOf(int operation) { return TransportDouble_CountOf(operation); }
  static int Closes() { return TransportDouble_CountOf(kOpCloseConnection); }
  // The transport calls of one operation, in order.
  static std::vector<const TransportCall *> CallsOf(int operation) {
    std::vector<const TransportCall *> calls;
    for (int i = 0; i < Calls(); ++i) {
      if (TransportDouble_Call(i)->operation == operation) calls.push_back(TransportDouble_Call(i));
    }
    return calls;
  }

  char response[kResponseSize] = {};
};

}  // namespace nvx::test

#endif  // NVX_TESTS_HOST_CALLS_FIXTURE_H
