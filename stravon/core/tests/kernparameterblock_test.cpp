/*
 * Checks the table of tuning values against the block it describes, and the test helpers that
 * change that block. The table tests look at order, unique keys and member addresses without
 * touching shared state. The later tests write to the module-wide block, so they use a fixture
 * that resets it after each one. A list of expected defaults kept apart from the block guards
 * against a changed default.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "platform/win32/text.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/kernparametertable.h"
#include "stravon/core/testing/kernparameters_testing.h"
#include "stravon/core/tests/kernparameterdefaults.h"

namespace {

// Widens a value of any kind to int64_t, so that one comparison serves integers, flags (0 or 1)
// and addresses, which stay positive above 0x7FFFFFFF.
int64_t ValueOf(KernParameterBlock& block, const KernParamEntry& e) {
  void* m = e.member(block);
  switch (e.kind) {
    case KernParamKind::Int32:
      return static_cast<KernInt*>(m)->Get();
    case KernParamKind::Flag:
      return static_cast<KernFlag*>(m)->Get();
    case KernParamKind::Address:
      return static_cast<KernAddress*>(m)->Get();
  }
  return -999;
}

// The four runs add up to 15 + 13 + 53 + 19 = 100, so they start at entries 0, 15, 28 and 81. The
// keys checked below sit at or near these edges, where an entry added to the wrong run would show.
TEST(KernParameterTable, GroupsInFileOrder) {
  size_t count = 0;
  const KernParamEntry* e = KernParamEntries(&count);
  ASSERT_EQ(100u, count);
  // 15 root keys, 13 of "adv_params", 53 root keys, 19 of "debug_params".
  const struct {
    KernParamGroup group;
    size_t n;
  } runs[] = {{KernParamGroup::Root, 15}, {KernParamGroup::Adv, 13}, {KernParamGroup::Root, 53},
              {KernParamGroup::Debug, 19}};
  size_t i = 0;
  for (const auto& run : runs)
    for (size_t k = 0; k < run.n; ++k, ++i) EXPECT_EQ(run.group, e[i].group) << e[i].key;
  EXPECT_STREQ("ExpiredSpan_MediaHeader", e[0].key);
  EXPECT_STREQ("MoreTask_Using_OutComm_Flag", e[14].key);
  EXPECT_STREQ("adv_params.LocalPlayerServer_Delay_Played", e[15].key);
  EXPECT_STREQ("Communication_SnabTimeout", e[28].key);
  EXPECT_STREQ("EntryServerLimit_TotalServerPercent_High", e[80].key);
  EXPECT_STREQ("debug_params.FilterIpCount", e[88].key);
  EXPECT_STREQ("FilterIp[0]", e[89].key);
  EXPECT_STREQ("debug_params.MediaServerDenyAfterNAT", e[99].key);
}

TEST(KernParameterTable, KeysElementsAndMembersAreDistinct) {
  size_t count = 0;
  const KernParamEntry* e = KernParamEntries(&count);
  KernParameterBlock block;
  std::set<std::string> keys;
  // One set for each group, indexed by the group's value: an element name may occur again in
  // another group, but not twice in its own.
  std::set<std::wstring> elements[3];
  std::set<void*> members;
  for (size_t i = 0; i < count; ++i) {
    std::string key = e[i].key;
    // Folded before the insert because lookup ignores case; two keys that differ only in case
    // would otherwise pass as distinct.
    for (char& c : key) c = platform::FoldAZ(c);
    EXPECT_TRUE(keys.insert(key).second) << e[i].key;
    std::wstring element = e[i].element;
    for (wchar_t& c : element) c = platform::FoldAZ(c);
    EXPECT_TRUE(elements[static_cast<int>(e[i].group)].insert(element).second) << e[i].key;
    EXPECT_TRUE(members.insert(e[i].member(block)).second) << e[i].key;
    const void* lo = &block;
    const void* hi = &block + 1;
    // Each member must lie inside the block that was passed in, so the accessors cannot point at
    // the module's block or at some other object.
    EXPECT_TRUE(e[i].member(block) >= lo && e[i].member(block) < hi) << e[i].key;
    // Finding the entry by its own key must lead back to this same entry, not to an earlier one
    // that also matches.
    EXPECT_EQ(&e[i], FindKernParamEntry(e[i].key));
  }
  EXPECT_EQ(nullptr, FindKernParamEntry("NoSuchKey"));
  EXPECT_EQ(nullptr, FindKernParamEntry("LocalPlayerServer_Delay_Played"));  // needs its group
}

// Tests that change the module's block put it back afterwards.
class KernParameterBlock : public ::testing::Test {
 protected:
  void TearDown() override { ResetKernParametersForTest(); }
};

// The fixture has the same name as the block type and hides it from here on, which is why the
// bodies write ::KernParameterBlock for the type.
TEST_F(KernParameterBlock, ModuleBlockStartsWithTheDefaults) {
  // Every test that changes the module's block puts it back, so in any
  // order the module's block holds what it was loaded with.
  size_t count = 0;
  const KernParamEntry* e = KernParamEntries(&count);
  // The sizes are compared first, as the loop uses one index for both lists.
  ASSERT_EQ(std::size(kernparamtest::kKernParamDefaults), count);
  ::KernParameterBlock fresh;
  for (size_t i = 0; i < count; ++i) {
    const auto& d = kernparamtest::kKernParamDefaults[i];
    EXPECT_STREQ(d.key, e[i].key);
    EXPECT_EQ(d.value, ValueOf(fresh, e[i])) << d.key;
    EXPECT_EQ(d.value, ValueOf(g_kernParameters, e[i])) << d.key;
  }
  // Readers take members directly.
  EXPECT_EQ(80000, g_kernParameters.ExpiredSpan_MediaPackage);
  EXPECT_EQ(1000, g_kernParameters.adv_params.WmvStream_Min_Normal_PackageCount);
  EXPECT_TRUE(g_kernParameters.debug_params.CreateCommunication);
}

TEST_F(KernParameterBlock, ResetRestoresEveryDefault) {
  size_t count = 0;
  const KernParamEntry* e = KernParamEntries(&count);
  ::KernParameterBlock defaults;
  for (size_t i = 0; i < count; ++i) {
    const int64_t d = ValueOf(defaults, e[i]);
    // Inverting a flag and adding 7 to a number both give a value that differs from the default,
    // so the next loop can prove that each entry was really changed before the reset.
    ASSERT_TRUE(SetKernParameterForTest(e[i].key, e[i].kind == KernParamKind::Flag ? !d : d + 7));
  }
  for (size_t i = 0; i < count; ++i) EXPECT_NE(ValueOf(defaults, e[i]), ValueOf(g_kernParameters, e[i])) << e[i].key;
  ResetKernParametersForTest();
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(ValueOf(defaults, e[i]), ValueOf(g_kernParameters, e[i])) << e[i].key;
}

TEST_F(KernParameterBlock, SetSingleValuesForTests) {
  EXPECT_TRUE(SetKernParameterForTest("RequestTimeout_LongTime", 500));
  EXPECT_EQ(500, g_kernParameters.RequestTimeout_LongTime);
  // The key is in lower case on purpose and must still find the entry.
  EXPECT_TRUE(SetKernParameterForTest("requesttimeout_withrelaxcomm", -1));
  EXPECT_EQ(-1, g_kernParameters.RequestTimeout_WithRelaxComm);
  EXPECT_TRUE(SetKernParameterForTest("adv_params.PlayChannelAdv_Delay_Playing", 10));
  EXPECT_EQ(10, g_kernParameters.adv_params.PlayChannelAdv_Delay_Playing);
  EXPECT_TRUE(SetKernParameterForTest("debug_params.DenyOrOnlyFilterIp", 0));
  EXPECT_FALSE(g_kernParameters.debug_params.DenyOrOnlyFilterIp);
  EXPECT_TRUE(SetKernParameterForTest("FilterIp[2]", 0x0A000001));
  EXPECT_EQ(0x0A000001u, g_kernParameters.debug_params.FilterIp[2]);

  EXPECT_FALSE(SetKernParameterForTest("NoSuchKey", 1));
  // One above the largest int32 and, on the next line, one below the smallest. Both are refused,
  // and the 500 set earlier must survive.
  EXPECT_FALSE(SetKernParameterForTest("RequestTimeout_LongTime", 2147483648LL));
  EXPECT_FALSE(SetKernParameterForTest("RequestTimeout_LongTime", -2147483649LL));
  EXPECT_EQ(500, g_kernParameters.RequestTimeout_LongTime);
}

// The count comes from settings and may be any int32, while the list holds eight addresses. Above
// eight it is cut to 8 and below zero it becomes 0, so a loop over the result stays inside the
// list.
TEST_F(KernParameterBlock, FilterIpInUseIsLimitedToTheList) {
  const struct {
    int32_t count;
    size_t inUse;
  } cases[] = {{0, 0}, {3, 3}, {8, 8}, {9, 8}, {2147483647, 8}, {-1, 0}};
  for (const auto& c : cases) {
    g_kernParameters.debug_params.FilterIpCount = c.count;
    EXPECT_EQ(c.inUse, g_kernParameters.debug_params.FilterIpInUse()) << c.count;
  }
}

}  // namespace
