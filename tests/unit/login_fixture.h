// Fixture of the login-flow tests: an initialised engine over a configuration that offers a code, a
// certificate and an SMS policy (and the odd ones the edge cases need), the transport double reset, and
// helpers that build '|' records field by field so expectations never go through the engine's own code.
#ifndef NVX_TESTS_LOGIN_FIXTURE_H
#define NVX_TESTS_LOGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "host_calls_fixture.h"
#include "qvNorvessa.h"
#include "record_builder.h"
#include "transport_double.h"

namespace nvx::test {

// Supplier policies of the configuration below.
constexpr int kCodePolicy = 1;         // supplier Alpha (appId "alpha"), method 1
constexpr int kCertPolicy = 2;         // Alpha, method 2
constexpr int kSmsPolicy = 3;          // Alpha, method 3
constexpr int kLongAppIdPolicy = 4;    // Beta, appId of 20 characters, method 1
constexpr int kOtherMethodPolicy = 5;  // Alpha, method 7 (configured, but no method the engine knows)
constexpr int kNoSupplierPolicy = 6;   // supplier 9 is not configured, method 3
constexpr int kUnknownPolicy = 99;     // no such supplier policy

inline const char *LoginIni() {
  return "[SafePolicy]\r\n"
         "1=Code\r\n"
         "2=Certificate\r\n"
         "3=SMS\r\n"
         "7=Other\r\n"
         "[SafeSupplier]\r\n"
         "1=Alpha,alpha,1\r\n"
         "2=Beta,abcdefghijklmnopqrst,0\r\n"
         "[SupplierPolicy]\r\n"
         "1=1,1\r\n"
         "2=1,2\r\n"
         "3=1,3\r\n"
         "4=2,1\r\n"
         "5=1,7\r\n"
         "6=9,3\r\n";
}

// The host's login request: 25 fields with the function, a password and stale values in the fields the
// engine owns.
inline Fields HostRequest() {
  return With(Numbered(25), {{3, "5001"}, {7, "pass7"}, {18, "host18"}, {22, "host22"}});
}

// An answer of 41 fields with the status in field 3 and a token in field 39.
inline std::string Answer(const std::string &status, const std::string &token = "TOKEN39") {
  return Join(With(Numbered(41), {{3, status}, {39, token}}));
}

class LoginFixture : public HostCallsFixture<1024> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    WriteIni(LoginIni());
    Init();
    CapturedLog().clear();
    std::memset(response, 0, sizeof response);
  }

  int Login(int policy, const std::string &request, const char *code = "123456", intptr_t cid = 1234) {
    return LoginAs(cid, policy, request, code);
  }
  int PreLogin(int policy, const std::string &request) {
    return NVX_PreLogin(21, 22, 23, 24, request.c_str(), "ignored", policy, response, sizeof response, 25, 26);
  }
  static int Sends() {
    return TransportDouble_CountOf(kOpSendRequest) + TransportDouble_CountOf(kOpSendRequestHooked) +
           TransportDouble_CountOf(kOpSendFunction) + TransportDouble_CountOf(kOpSendFunctionHooked);
  }
};

}  // namespace nvx::test

#endif  // NVX_TESTS_LOGIN_FIXTURE_H
