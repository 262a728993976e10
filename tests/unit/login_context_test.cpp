// The login context and the completion of the host's request: the context's members at their sizes and
// in their order, its reset, and the fields 11, 14, 15, 18, 19 and 21 that every login call writes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include "login_engine.h"
#include "login_fixture.h"
#include "text.h"

namespace nvx::test {
namespace {

// Members at the sizes of the system's tables, in the declared order.
#define NVX_MEMBER_SIZE(member, size) static_assert(sizeof(LoginContext::member) == (size), #member)
// These checks stop the build and name the member at fault. A text member's size includes its NUL.
// Members such as cid and response are left out, because the size of a pointer depends on the
// platform.
NVX_MEMBER_SIZE(challenge, 9);
NVX_MEMBER_SIZE(verifyCode, 9);
NVX_MEMBER_SIZE(supplierId, 4);
NVX_MEMBER_SIZE(supplierName, 128);
NVX_MEMBER_SIZE(clientCertSerial, 32);
NVX_MEMBER_SIZE(loginMethod, 4);
NVX_MEMBER_SIZE(serverCertMissing, 1);
NVX_MEMBER_SIZE(savedPassword, 128);
NVX_MEMBER_SIZE(signRecord, 512);
NVX_MEMBER_SIZE(custCertDetail, 256);
NVX_MEMBER_SIZE(serverSignature, 256);
NVX_MEMBER_SIZE(signAlgorithm, 8);
NVX_MEMBER_SIZE(signSource, 32);
NVX_MEMBER_SIZE(certInfo, 16);
NVX_MEMBER_SIZE(serverCertStatus, 256);
NVX_MEMBER_SIZE(clientCertStatus, 32);
NVX_MEMBER_SIZE(securityMode, 4);
NVX_MEMBER_SIZE(reloginToken, 16);
NVX_MEMBER_SIZE(returnedCode, 9);
// Limits the record a login sends to 1023 characters and a NUL; a longer host record is cut to
// fit.
NVX_MEMBER_SIZE(request, 1024);
NVX_MEMBER_SIZE(supplierPolicyId, 4);
NVX_MEMBER_SIZE(responseSize, 4);
NVX_MEMBER_SIZE(hostValue3, 4);
// Holds 31 characters, so a code of 40 loses its last 9.
NVX_MEMBER_SIZE(loginCode, 32);
NVX_MEMBER_SIZE(logLine, 512);
NVX_MEMBER_SIZE(errorDetail, 512);
#undef NVX_MEMBER_SIZE

TEST(LoginContextLayout, MembersStandInTheirDeclaredOrder) {
  // The list names 33 members, including those without a fixed size above. A member added to the
  // context needs an entry at its place, as one that is not listed goes unchecked.
  const size_t order[] = {
      offsetof(LoginContext, challenge),        offsetof(LoginContext, verifyCode),
      offsetof(LoginContext, supplierId),       offsetof(LoginContext, supplierName),
      offsetof(LoginContext, clientCertSerial), offsetof(LoginContext, loginMethod),
      offsetof(LoginContext, serverCertMissing), offsetof(LoginContext, savedPassword),
      offsetof(LoginContext, signRecord),       offsetof(LoginContext, custCertDetail),
      offsetof(LoginContext, serverSignature),  offsetof(LoginContext, signAlgorithm),
      offsetof(LoginContext, signSource),       offsetof(LoginContext, certInfo),
      offsetof(LoginContext, serverCertStatus), offsetof(LoginContext, clientCertStatus),
      offsetof(LoginContext, securityMode),     offsetof(LoginContext, reloginToken),
      offsetof(LoginContext, returnedCode),     offsetof(LoginContext, cid),
      offsetof(LoginContext, hostHandle),       offsetof(LoginContext, hostHandle2),
      offsetof(LoginContext, hostValue1),       offsetof(LoginContext, hostValue2),
      offsetof(LoginContext, request),          offsetof(LoginContext, supplierPolicyId),
      offsetof(LoginContext, response),         offsetof(LoginContext, responseSize),
      offsetof(LoginContext, hostContext),      offsetof(LoginContext, hostValue3),
      offsetof(LoginContext, loginCode),        offsetof(LoginContext, logLine),
      offsetof(LoginContext, errorDetail)};
  // Comparing neighbours is enough to prove the whole order, and "less than" leaves room for
  // padding. On a failure, i is the later member's place in the list.
  for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) EXPECT_LT(order[i - 1], order[i]) << i;
  // This is 4 bytes on a 32-bit build and 8 on a 64-bit one, hence no fixed number.
  EXPECT_EQ(sizeof(LoginContext::cid), sizeof(intptr_t)) << "handles are pointer-sized";
}

using LoginContextTest = LoginFixture;

TEST_F(LoginContextTest, ResetClearsEveryByteOfTheContext) {
  LoginContext &context = TheEngine().context;
  // A context that was already zero would pass without any reset, so each byte is made non-zero
  // first. The check reads raw bytes, padding included, so clearing the members one by one might
  // not be enough.
  std::memset(&context, 0xA5, sizeof context);
  TheEngine().ResetLoginContext();
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&context);
  for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// The request that the engine sends for a code login of the given policy and code, from a host request.
struct CompletionCase {
  const char *name;
  int policy;
  std::string host;
  const char *code;
  std::string sent;
  friend void PrintTo(const CompletionCase &c, std::ostream *os) { *os << c.name; }
};

class RequestCompletionTest : public LoginFixture, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(RequestCompletionTest, SendsTheHostRecordCompletedByTheEngine) {
  const CompletionCase &c = GetParam();
  TransportDouble_Push(0, Answer("Y").c_str());
  // The result is left unchecked because the test is about the record sent; the assertion on Calls
  // makes sure there is one before Call(0) is read.
  Login(c.policy, c.host, c.code);
  ASSERT_GE(Calls(), 1);
  EXPECT_EQ(std::string(Call(0).request), c.sent);
  // The record also stays in the context's 1024 bytes. Its last byte must still be the NUL, even
  // after a host record of 1500 characters.
  EXPECT_LE(std::strlen(TheEngine().context.request), 1023u);
  EXPECT_EQ(TheEngine().context.request[1023], '\0');
}

// Replacements of a code login of policy 1 with the code "123456".
Fields CodeFields(Fields host, const std::string &code = "123456") {
  // Field 15 carries the supplier's number, 19 the method, 21 the appId and 18 the code. Policy 1
  // is configured as "1,1", so 15 and 19 are both "1". Cases for other policies replace single
  // fields on top of this: policy 4 is "2,1", so its field 15 becomes "2".
  return With(std::move(host), {{11, "3"}, {14, "2"}, {15, "1"}, {18, code}, {19, "1"}, {21, "alpha"}});
}

// A host record of 1500 characters: the 25 fields of HostRequest, then one long unterminated field.
std::string LongHostRecord() { return Join(HostRequest()) + std::string(1500 - Join(HostRequest()).size(), 'x'); }

// Completion counts closed fields. "a|b|c" has two, so "c" is dropped and empty fields are added
// up to 21. Eleven closed fields lose their "tail" too, since it stands where field 11 has to go.
// A record of 25 closed fields already reaches past 21, so its tail stays. The code is cut to 31
// characters and the appId to 15. Policy 6 names a supplier that is not configured: its number 9
// and method 3 are still sent, with an empty appId.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestCompletionTest,
    ::testing::Values(
        CompletionCase{"codePolicy", kCodePolicy, Join(HostRequest()), "123456", Join(CodeFields(HostRequest()))},
        CompletionCase{"appIdOf20CutTo15", kLongAppIdPolicy, Join(HostRequest()), "123456",
                       Join(With(CodeFields(HostRequest()), {{15, "2"}, {21, "abcdefghijklmno"}}))},
        CompletionCase{"supplierNotConfigured", kNoSupplierPolicy, Join(HostRequest()), "123456",
                       Join(With(CodeFields(HostRequest()), {{15, "9"}, {19, "3"}, {21, ""}}))},
        CompletionCase{"codeOf31Kept", kCodePolicy, Join(HostRequest()), "abcdefghijklmnopqrstuvwxyz01234",
                       Join(CodeFields(HostRequest(), "abcdefghijklmnopqrstuvwxyz01234"))},
        CompletionCase{"codeOf40CutTo31", kCodePolicy, Join(HostRequest()),
                       "abcdefghijklmnopqrstuvwxyz0123456789ABCD",
                       Join(CodeFields(HostRequest(), "abcdefghijklmnopqrstuvwxyz01234"))},
        CompletionCase{"emptyCode", kCodePolicy, Join(HostRequest()), "", Join(CodeFields(HostRequest(), ""))},
        CompletionCase{"emptyRecord", kCodePolicy, "", "123456", Join(CodeFields({}))},
        CompletionCase{"shortRecordExtendedAndItsTailLost", kCodePolicy, "a|b|c", "123456",
                       Join(CodeFields({"a", "b"}))},
        CompletionCase{"elevenFieldsAndATailLoseTheTail", kCodePolicy, Join(Numbered(11)) + "tail", "123456",
                       Join(CodeFields(Numbered(11)))},
        CompletionCase{"fullRecordKeepsItsUnterminatedTail", kCodePolicy, Join(HostRequest()) + "tail", "123456",
                       Join(CodeFields(HostRequest())) + "tail"},
        // Cut to 1023 characters before completion; every replacement is shorter or as long as the
        // host's value but for field 21, so the record never passes 1023 and the tail keeps its cut.
        CompletionCase{"recordOf1500CutTo1023", kCodePolicy, LongHostRecord(), "123456",
                       Join(CodeFields(HostRequest())) + std::string(1023 - Join(HostRequest()).size(), 'x')}),
    [](const ::testing::TestParamInfo<CompletionCase> &info) { return std::string(info.param.name); });

// The login fails, yet fields 11, 15, 19 and 21 are written all the same, while 14 and 18 keep the
// host's values. The record is read from the context, so the check does not depend on a send.
TEST_F(LoginContextTest, UnknownPolicyWritesMinusOneAndAnEmptyAppId) {
  EXPECT_EQ(Login(kUnknownPolicy, Join(HostRequest())), NVX_RESULT_FAILED);
  const LoginContext &context = TheEngine().context;
  EXPECT_EQ(std::string(context.request),
            Join(With(HostRequest(), {{11, "3"}, {15, "-1"}, {19, "-1"}, {21, ""}})))
      << "field 18 untouched for a method that is not 1 or 3";
  // -1 means that the policy itself was not found. A policy whose supplier is missing keeps its
  // supplier number instead.
  EXPECT_EQ(context.supplierId, -1);
  EXPECT_EQ(context.loginMethod, -1);
  EXPECT_STREQ(context.supplierName, "");
}

TEST_F(LoginContextTest, CertificateLoginLeavesField18AsTheHostSentIt) {
  // Policy 2 has method 2, for which fields 14 and 18 keep the host's values. The password is
  // stored in loginCode but does not appear in the request.
  Login(kCertPolicy, Join(HostRequest()), "cert-password");
  const LoginContext &context = TheEngine().context;
  EXPECT_EQ(std::string(context.request),
            Join(With(HostRequest(), {{11, "3"}, {15, "1"}, {19, "2"}, {21, "alpha"}})));
  EXPECT_STREQ(context.loginCode, "cert-password");
  EXPECT_STREQ(context.supplierName, "Alpha");
}

TEST_F(LoginContextTest, LoginStoresEveryArgument) {
  TransportDouble_Push(0, Answer("Y").c_str());
  // The values 101 to 107 each occur once, so two arguments stored in each other's place would
  // show.
  ASSERT_EQ(NVX_Login(101, 102, 103, 104, 105, Join(HostRequest()).c_str(), "c0de", kSmsPolicy, response,
                      sizeof response, 106, 107),
            NVX_RESULT_OK);
  const LoginContext &context = TheEngine().context;
  EXPECT_EQ(context.cid, 101);
  EXPECT_EQ(context.hostHandle, 102);
  EXPECT_EQ(context.hostHandle2, 103);
  EXPECT_EQ(context.hostValue1, 104);
  EXPECT_EQ(context.hostValue2, 105);
  EXPECT_STREQ(context.loginCode, "c0de");
  EXPECT_EQ(context.supplierPolicyId, kSmsPolicy);
  // This compares addresses: the context refers to the host's own buffer and has no copy of it.
  EXPECT_EQ(context.response, response);
  EXPECT_EQ(context.responseSize, static_cast<int>(sizeof response));
  EXPECT_EQ(context.hostContext, 106);
  EXPECT_EQ(context.hostValue3, 107);
  // Supplier 1 and method 3 come from the configuration entry "3=1,3". Policy and method are
  // separate numbers that happen to be equal here.
  EXPECT_EQ(context.supplierId, 1);
  EXPECT_EQ(context.loginMethod, 3);
  EXPECT_STREQ(context.supplierName, "Alpha");
}

TEST_F(LoginContextTest, PreLoginStoresCidZeroAndNoCode) {
  TransportDouble_Push(0, Answer("Y").c_str());
  // A pre-login has no CID argument, so its first value, 201, goes to hostHandle and cid becomes
  // 0. The code passed is not empty, so the empty loginCode below shows that it was dropped.
  ASSERT_EQ(NVX_PreLogin(201, 202, 203, 204, Join(HostRequest()).c_str(), "not a code", kSmsPolicy, response,
                         sizeof response, 205, 206),
            NVX_RESULT_OK);
  const LoginContext &context = TheEngine().context;
  EXPECT_EQ(context.cid, 0);
  EXPECT_EQ(context.hostHandle, 201);
  EXPECT_EQ(context.hostHandle2, 202);
  EXPECT_EQ(context.hostValue1, 203);
  EXPECT_EQ(context.hostValue2, 204);
  EXPECT_STREQ(context.loginCode, "");
  EXPECT_EQ(context.supplierPolicyId, kSmsPolicy);
  EXPECT_EQ(context.hostContext, 205);
  EXPECT_EQ(context.hostValue3, 206);
}

TEST_F(LoginContextTest, ReLoginClearsTheErrorDetailAndKeepsTheLoginsState) {
  TransportDouble_Push(0, Answer("Y", "TOKK").c_str());
  ASSERT_EQ(Login(kSmsPolicy, Join(HostRequest()), "999"), NVX_RESULT_OK);
  LoginContext &context = TheEngine().context;
  // The member could be empty already, and the check for clearing would then prove nothing.
  CopyText(context.errorDetail, kErrorDetailSize, "left from before");
  TransportDouble_Push(0, Answer("Y", "NEW").c_str());
  // Its address and size both differ from those of the fixture's response, so the checks below can
  // tell which buffer the context refers to.
  char other[256] = {};
  ASSERT_EQ(NVX_ReLogin(301, "x|y|", other, sizeof other, 305, 306), NVX_RESULT_OK);
  EXPECT_STREQ(context.errorDetail, "");
  EXPECT_EQ(context.response, other);
  EXPECT_EQ(context.responseSize, 256);
  // Code, token and policy must outlast the re-login, because a further NVX_ReLogin gets none of
  // them from its caller.
  EXPECT_STREQ(context.loginCode, "999");
  EXPECT_STREQ(context.reloginToken, "TOKK") << "a re-login's answer does not replace the token";
  EXPECT_EQ(context.supplierPolicyId, kSmsPolicy);
}

}  // namespace
}  // namespace nvx::test
