// With short host fields, every byte the engine hands the transport is the protocol's own: for each
// common certificate flow, the whole sequence of transport calls (operation, function number, record
// sent) against the records built here field by field from the protocol's tables. The engine's checks
// (the fit rule, the records' room, the request's fields up to 22) must never change these bytes; this
// table is where a change would show.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "certificate_test_fixture.h"

namespace nvx::test::cert {
namespace {

// One transport call as the protocol makes it: its operation, the function (SendFunction and
// SendFunctionHooked; 0 otherwise) and the record sent ("" for GetErrorText and CloseConnection).
struct Wire {
  int operation;
  int function;
  std::string record;
};

bool operator==(const Wire &a, const Wire &b) {
  return a.operation == b.operation && a.function == b.function && a.record == b.record;
}
std::ostream &operator<<(std::ostream &out, const Wire &w) {
  return out << "{op " << w.operation << ", function " << w.function << ", '" << w.record << "'}";
}

std::vector<Wire> Recorded() {
  std::vector<Wire> calls;
  for (int i = 0; i < TransportDouble_CallCount(); ++i) {
    const TransportCall *c = TransportDouble_Call(i);
    const bool sends = c->operation != kOpGetErrorText && c->operation != kOpCloseConnection;
    const bool function = c->operation == kOpSendFunction || c->operation == kOpSendFunctionHooked;
    calls.push_back({c->operation, function ? c->function : 0, sends ? c->request : ""});
  }
  return calls;
}

// The request as every login call completes it (fields 11, 15, 19, 21) from the host's record.
Fields Completed(const Fields &host) { return With(host, {{11, "3"}, {15, "1"}, {19, "2"}, {21, kAppId}}); }

// The prepare request: no password, phase 1, the challenge and the certificate details.
std::string PrepareSent(const Fields &host) {
  return Join(With(Completed(host), {{7, ""}, {14, "1"}, {16, kChallengePem}, {17, "DETAIL"}}));
}

// The login phase: fields 16 and 17 emptied, the signature record, SignData's number and the descriptor.
std::string LoginSent(const Fields &host, const std::string &mode) {
  const bool code = mode == "2";
  return Join(With(Completed(host), {{7, code ? "" : FieldOf(Join(host), 7)},
                                     {14, "2"},
                                     {16, ""},
                                     {17, ""},
                                     {18, code ? "SIG#ENV#2#8#" : "SIG##2##"},
                                     {19, "7"},
                                     {22, "C1,735,,#77"}}));
}

// Transfer fields 0 to 9 from request fields 0 to 7, 15 and 21, the function number in field 3.
Fields TransferOf(const Fields &request, const std::string &function) {
  return With(Fields(request.begin(), request.begin() + 8), {{3, function}, {8, "1"}, {9, kAppId}});
}

Prepare Mode(const char *mode) {
  Prepare p;
  p.mode = mode;
  return p;
}

class ShortFieldWireTest : public CertificateFixture {};

// The flows, each with its script, its call and the calls the protocol makes.
TEST_F(ShortFieldWireTest, EveryCommonFlowSendsTheProtocolsBytes) {
  const Fields host = HostRequest();
  const Fields changed = HostRequest("pw8");
  const std::string piece300 = std::string(128, 'a') + std::string(128, 'b') + std::string(44, 'c');
  struct Flow {
    const char *name;
    std::function<void()> script;
    std::function<int()> run;
    int result;
    std::vector<Wire> expected;
  };
  const Fields afterMode1 = With(Completed(host), {{16, ""}, {17, ""}});
  const std::vector<Flow> flows = {
      {"mode2Login",
       [] {
         PushPrepare(Mode("2"));
         Push(LoginAnswer());
       },
       [&] { return Login(Join(host)); },
       NVX_RESULT_OK,
       {{kOpSendRequest, 0, PrepareSent(host)}, {kOpSendFunctionHooked, 5001, LoginSent(host, "2")}}},
      {"shortReLogin",
       [] {
         PushPrepare(Mode("2"));
         Push(LoginAnswer());
         Push(LoginAnswer());
       },
       [&] {
         EXPECT_EQ(Login(Join(host)), NVX_RESULT_OK);
         return ReLogin(Join(host));
       },
       NVX_RESULT_OK,
       {{kOpSendRequest, 0, PrepareSent(host)},
        {kOpSendFunctionHooked, 5001, LoginSent(host, "2")},
        {kOpSendRequestHooked, 0,
         Join(With(Completed(host), {{7, ""}, {14, "9"}, {18, "SIG#2#8#"}, {22, "C1,735,,#77"}}))}}},
      {"fullReLogin",
       [] {
         PushPrepare(Mode("2"));
         Push(LoginAnswer());
         PushPrepare(Mode("2"));
         Push(LoginAnswer());
       },
       [&] {
         EXPECT_EQ(Login(Join(host)), NVX_RESULT_OK);
         return ReLogin(Join(changed));
       },
       NVX_RESULT_OK,
       {{kOpSendRequest, 0, PrepareSent(host)},
        {kOpSendFunctionHooked, 5001, LoginSent(host, "2")},
        {kOpSendRequest, 0, PrepareSent(changed)},
        {kOpSendFunctionHooked, 5001, LoginSent(changed, "2")}}},
      {"mode0Login",
       [] {
         Prepare p = Mode("0");
         p.signature = kChallengePem;
         PushPrepare(p);
         Push(LoginAnswer());
       },
       [&] { return Login(Join(host)); },
       NVX_RESULT_OK,
       {
           {kOpSendRequest, 0, PrepareSent(host)},
           {kOpSendFunctionHooked, 5001,
            Join(With(Completed(host), {{14, "2"}, {16, ""}, {17, ""}, {18, "0"}, {19, "0"}, {22, "-1"}}))},
       }},
      {"upload300",
       [&] {
         ScriptPlugin(kPluginUpTransCertificate, 0, 1, piece300.c_str());
         Prepare p = Mode("1");
         p.clientStatus = "0";
         PushPrepare(p);
         for (int i = 0; i < 3; ++i) Push(TransferAnswer("Y"));
         Push(LoginAnswer());
       },
       [&] { return Login(Join(host)); },
       NVX_RESULT_OK,
       {{kOpSendRequest, 0, PrepareSent(host)},
        {kOpSendFunction, 5492,
         Join(With(TransferOf(afterMode1, "5492"), {{10, "3"}, {11, "1"}, {12, std::string(128, 'a')}}))},
        {kOpSendFunction, 5492,
         Join(With(TransferOf(afterMode1, "5492"), {{10, "3"}, {11, "2"}, {12, std::string(128, 'b')}}))},
        {kOpSendFunction, 5492,
         Join(With(TransferOf(afterMode1, "5492"), {{10, "3"}, {11, "3"}, {12, std::string(44, 'c')}}))},
        {kOpSendFunctionHooked, 5001, Join(With(Split(LoginSent(host, "1")), {{22, "C1,,DETAIL,#77"}}))}}},
      {"download2",
       [&] {
         ScriptPlugin(kPluginCheckServiceCertValid, 0, 0, nullptr);
         PushPrepare(Mode("1"));
         Push(TransferAnswer("Y", "2"));
         Push(PieceAnswer("PART1-"));
         Push(PieceAnswer("PART2"));
         Push(LoginAnswer());
       },
       [&] { return Login(Join(host)); },
       NVX_RESULT_OK,
       {{kOpSendRequest, 0, PrepareSent(host)},
        {kOpSendFunction, 5493, Join(TransferOf(afterMode1, "5493"))},
        {kOpSendFunction, 0, Join(TransferOf(afterMode1, "0"))},
        {kOpSendFunction, 0, Join(TransferOf(afterMode1, "0"))},
        {kOpSendFunctionHooked, 5001, LoginSent(host, "1")}}},
      {"signFails",
       [] {
         ScriptPlugin(kPluginSignData, 0, 0, nullptr, "card removed");
         PushPrepare(Mode("2"));
       },
       [&] { return Login(Join(host)); },
       NVX_RESULT_FAILED,
       {{kOpSendRequest, 0, PrepareSent(host)}, {kOpCloseConnection, 0, ""}}},
      {"prepareRefused",
       [] {
         PushPrepare([] {
           Prepare p;
           p.status = "N";
           return p;
         }());
       },
       [&] { return Login(Join(host)); },
       NVX_RESULT_REFUSED,
       {{kOpSendRequest, 0, PrepareSent(host)}, {kOpCloseConnection, 0, ""}}},
      {"transportFails",
       [] { TransportDouble_Push(7, ""); },
       [&] { return Login(Join(host)); },
       NVX_RESULT_COMM,
       {{kOpSendRequest, 0, PrepareSent(host)}, {kOpGetErrorText, 0, ""}}},
  };

  for (const Flow &flow : flows) {
    SCOPED_TRACE(flow.name);
    TransportDouble_Reset();
    ScriptSucceedingCertificateLogin();
    ScriptPlugin(kPluginUpTransCertificate, 0, 1, "CERTTEXT");
    flow.script();
    EXPECT_EQ(flow.run(), flow.result) << response;
    EXPECT_EQ(Recorded(), flow.expected);
  }
}

}  // namespace
}  // namespace nvx::test::cert
