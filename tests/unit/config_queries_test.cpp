// The SupplierManager's queries over a configuration with duplicate ids and a policy whose supplier is
// missing: first-match answers, the defaults of absent rows, and copies bounded by the caller's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine_fixture.h"

namespace nvx::test {
namespace {

// A character found in none of the expected answers, so a byte that still holds it was not
// written.
constexpr char kMarker = '\x5A';

// Loads one configuration for all queries. Supplier 1 stands in rows 0 and 2, policy id 1 in the
// first and last policy rows, and policy 3 names supplier 9, which has no row. The expected values
// below depend on this order of rows.
class ConfigQueries : public EngineFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first, because WriteIni and Init work on what it prepares.
    EngineFixture::SetUp();
    WriteIni(
        "[SafePolicy]\n1=Code\n2=Certificate\n3=SMS\n"
        "[SafeSupplier]\n1=Alpha,alphaapp,4\n2=Beta,beta,0\n1=Shadow,shadow,9\n"
        "[SupplierPolicy]\n1=1,2\n2=2,3\n3=9,1\n1=2,1\n");
    Init();
  }
  const SupplierManager &suppliers() { return TheEngine().suppliers; }
};

struct PolicyQuery {
  const char *name;
  int policyId;
  int loginMethod;
  int supplierId;
  int option;
  const char *appId;         // null: -1 and the buffer untouched
  const char *supplierName;  // likewise
};

class PolicyQueries : public ConfigQueries, public ::testing::WithParamInterface<PolicyQuery> {};

// Both lookups take the first match. Policy 1 is read from "1=1,2", giving method 2 and supplier
// 1, and not from the later "1=2,1". Supplier 1 then gives option 4 and "alphaapp", not the 9 and
// "shadow" of its second row.
TEST_P(PolicyQueries, AnswerFromTheFirstMatchingRows) {
  const PolicyQuery &q = GetParam();
  EXPECT_EQ(suppliers().GetLoginMethod(q.policyId), q.loginMethod);
  EXPECT_EQ(suppliers().GetSupplierId(q.policyId), q.supplierId);
  EXPECT_EQ(suppliers().GetSupplierOption(q.policyId), q.option);

  char buffer[64];
  std::memset(buffer, kMarker, sizeof buffer);
  EXPECT_EQ(suppliers().GetSupplierAppId(q.policyId, buffer, sizeof buffer), q.appId != nullptr ? 0 : -1);
  if (q.appId != nullptr) {
    EXPECT_STREQ(buffer, q.appId);
  } else {
    for (char ch : buffer) ASSERT_EQ(ch, kMarker);
  }

  // Filled again, so that what the app id query wrote cannot pass for the name query's answer.
  std::memset(buffer, kMarker, sizeof buffer);
  EXPECT_EQ(suppliers().GetSupplierName(q.policyId, buffer, sizeof buffer), q.supplierName != nullptr ? 0 : -1);
  if (q.supplierName != nullptr) {
    EXPECT_STREQ(buffer, q.supplierName);
  } else {
    for (char ch : buffer) ASSERT_EQ(ch, kMarker);
  }
}

// The option cannot tell a missing supplier from a present one: it is 1 for every absent row. The
// supplier id of policy 3 is still 9, since it comes from the policy row and is not checked
// against the suppliers.
INSTANTIATE_TEST_SUITE_P(
    Ids, PolicyQueries,
    ::testing::Values(PolicyQuery{"firstOfTwoRowsWithOneId", 1, 2, 1, 4, "alphaapp", "Alpha"},
                      PolicyQuery{"secondSupplier", 2, 3, 2, 0, "beta", "Beta"},
                      PolicyQuery{"supplierMissing", 3, 1, 9, 1, nullptr, nullptr},
                      PolicyQuery{"unknownPolicy", 99, -1, -1, 1, nullptr, nullptr},
                      PolicyQuery{"zeroPolicy", 0, -1, -1, 1, nullptr, nullptr},
                      PolicyQuery{"negativePolicy", -1, -1, -1, 1, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<PolicyQuery> &info) { return std::string(info.param.name); });

// Rows are counted, not distinct ids: 1, 2, 3 and 1 again make 4.
TEST_F(ConfigQueries, CountsEveryRow) { EXPECT_EQ(suppliers().GetSupplierPolicyCount(), 4); }

// The copy takes at most size - 1 characters and adds no NUL when it cuts. A caller who wants a
// string has to clear the buffer first, as the second half does.
TEST_F(ConfigQueries, AppIdIntoFourBytesIsItsFirstThree) {
  char buffer[8];
  std::memset(buffer, kMarker, sizeof buffer);
  EXPECT_EQ(suppliers().GetSupplierAppId(1, buffer, 4), 0);
  EXPECT_EQ(std::string(buffer, 3), "alp");
  for (int i = 3; i < 8; ++i) EXPECT_EQ(buffer[i], kMarker) << "nothing added at " << i;

  char cleared[4] = {};
  EXPECT_EQ(suppliers().GetSupplierAppId(1, cleared, sizeof cleared), 0);
  EXPECT_STREQ(cleared, "alp");
}

// Size 1 leaves size - 1 = 0 characters to copy, yet the answer is 0, because the supplier was
// found.
TEST_F(ConfigQueries, NameIntoOneByteWritesNothing) {
  char buffer[2] = {kMarker, kMarker};
  EXPECT_EQ(suppliers().GetSupplierName(1, buffer, 1), 0);
  EXPECT_EQ(buffer[0], kMarker);
  EXPECT_EQ(buffer[1], kMarker);
}

TEST_F(ConfigQueries, PolicyItemOfAKnownPolicy) {
  char name[128];
  std::memset(name, kMarker, sizeof name);
  // -7 is a value no row holds, so a number left unwritten would show.
  int32_t method = -7, option = -7;
  EXPECT_TRUE(suppliers().GetPolicyItem(1, name, sizeof name, &method, &option));
  EXPECT_STREQ(name, "AlphaCertificate");
  EXPECT_EQ(method, 2);
  EXPECT_EQ(option, 4);
}

TEST_F(ConfigQueries, PolicyItemWithoutSupplierHasOptionOne) {
  char name[128] = {};
  int32_t method = -7, option = -7;
  EXPECT_TRUE(suppliers().GetPolicyItem(3, name, sizeof name, &method, &option));
  EXPECT_STREQ(name, "Code");
  EXPECT_EQ(method, 1);
  EXPECT_EQ(option, 1);
}

// On false, the name and both numbers keep what the caller put there, so the result must be
// checked before they are used.
TEST_F(ConfigQueries, PolicyItemOfAnUnknownPolicyWritesNothing) {
  char name[16];
  std::memset(name, kMarker, sizeof name);
  int32_t method = -7, option = -7;
  EXPECT_FALSE(suppliers().GetPolicyItem(99, name, sizeof name, &method, &option));
  for (char ch : name) EXPECT_EQ(ch, kMarker);
  EXPECT_EQ(method, -7);
  EXPECT_EQ(option, -7);
}

// Size 6 copies five characters. As with the other queries, a cut name gets no NUL, which is why
// the comparison takes a fixed length.
TEST_F(ConfigQueries, PolicyItemNameCutToItsSize) {
  char name[8];
  std::memset(name, kMarker, sizeof name);
  int32_t method = 0, option = 0;
  EXPECT_TRUE(suppliers().GetPolicyItem(1, name, 6, &method, &option));
  EXPECT_EQ(std::string(name, 5), "Alpha");
  EXPECT_EQ(name[5], kMarker);
}

TEST_F(ConfigQueries, SupplierIdQueriesAnswerFromTheFirstRow) {
  char buffer[32];
  std::memset(buffer, kMarker, sizeof buffer);
  EXPECT_EQ(suppliers().FindAppId(1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "alphaapp");
  EXPECT_EQ(suppliers().FindAppBitmap(1), 0);
  EXPECT_EQ(suppliers().FindModule(1), nullptr);
}

// An absent supplier gives bitmap -1, while a loaded one starts at 0. A null module does not tell
// the two apart: it is also the answer for a supplier whose module was never set.
TEST_F(ConfigQueries, SupplierIdQueriesOfAnAbsentSupplier) {
  char buffer[32];
  std::memset(buffer, kMarker, sizeof buffer);
  EXPECT_EQ(suppliers().FindAppId(7, buffer, sizeof buffer), -1);
  for (char ch : buffer) EXPECT_EQ(ch, kMarker);
  EXPECT_EQ(suppliers().FindAppBitmap(7), -1);
  EXPECT_EQ(suppliers().FindModule(7), nullptr);
}

TEST_F(ConfigQueries, SetModuleSetsOnlyTheFirstMatchingRow) {
  SupplierManager &manager = TheEngine().suppliers;
  // Only its address matters, as a pointer that is not null and belongs to no real module.
  int module = 0;
  manager.SetModule(1, &module);
  EXPECT_EQ(manager.FindModule(1), static_cast<void *>(&module));
  EXPECT_EQ(manager.safeSuppliers()[0].moduleHandle, static_cast<void *>(&module));
  EXPECT_EQ(manager.safeSuppliers()[2].moduleHandle, nullptr) << "the second row with id 1 is left alone";
  // No row has id 7, so this call must change nothing; row 1 is checked as a bystander.
  manager.SetModule(7, &module);
  EXPECT_EQ(manager.safeSuppliers()[1].moduleHandle, nullptr);
  // Setting null is how a module is taken away again; the row itself stays.
  manager.SetModule(1, nullptr);
  EXPECT_EQ(manager.FindModule(1), nullptr);
}

}  // namespace
}  // namespace nvx::test
