// Local addresses over injected address tables: the filter, the list, the
// choice of the address toward a destination, and the local test.
#include <gtest/gtest.h>

#include <vector>

#include "platform/iphlp/testhooks.h"
#include "platform/net/winsock.h"
#include "stravon/core/heartbeat/localaddresses.h"
#include "stravon/core/peerentryaddress.h"

namespace hooks = platform::iphlp::testhooks;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// 10.1.2.3/16 on 2, 192.168.7.9/24 on 3, plus rows the filter drops.
const std::vector<hooks::Row> kTable = {
    {0x7F000001u, 0xFF000000u, 1},  // loopback
    {0x0A010203u, 0xFFFF0000u, 2},  // 10.1.2.3
    {0x00000000u, 0xFF000000u, 4},  // 0.0.0.0
    {0xC0A80709u, 0xFFFFFF00u, 3},  // 192.168.7.9
    {0xFF000001u, 0xFF000000u, 5},  // 255.x
    {0x0B000001u, 0x00000000u, 6},  // mask 0
};

// Each test starts from kTable, and the reset afterwards lets a test inject its own table without
// restoring it.
class LocalAddresses : public ::testing::Test {
 protected:
  void SetUp() override { hooks::SetAddressTable(kTable); }
  void TearDown() override { hooks::Reset(); }
};

std::vector<uint32_t> Addresses(const LocalAddressTable& table) {
  std::vector<uint32_t> out;
  for (const LocalAddressRow& row : table) out.push_back(row.address);
  return out;
}

// The first flag keeps loopback rows, the second sorts. With neither, four of the six rows fall
// away and the two left keep the table's order.
TEST_F(LocalAddresses, TableFilter) {
  auto table = GetLocalAddressTable(false, false);
  ASSERT_TRUE(table);
  EXPECT_EQ((std::vector<uint32_t>{0x0A010203u, 0xC0A80709u}), Addresses(*table));
  EXPECT_EQ(2u, (*table)[0].index);
  EXPECT_EQ(0xFFFF0000u, (*table)[0].mask);

  table = GetLocalAddressTable(true, false);
  ASSERT_TRUE(table);
  EXPECT_EQ((std::vector<uint32_t>{0x7F000001u, 0x0A010203u, 0xC0A80709u}), Addresses(*table));

  hooks::SetAddressTable({{0xC0A80709u, 0xFFFFFF00u, 3}, {0x0A010203u, 0xFFFF0000u, 2}});
  table = GetLocalAddressTable(false, true);
  ASSERT_TRUE(table);
  EXPECT_EQ((std::vector<uint32_t>{0x0A010203u, 0xC0A80709u}), Addresses(*table));
}

// When the filter leaves no row, the result tests false instead of being an empty table, and the
// list counts 0.
TEST_F(LocalAddresses, OnlyLoopbackAndZeroRowsGiveNothing) {
  hooks::SetAddressTable({{0x7F000001u, 0xFF000000u, 1}, {0x00000000u, 0xFF000000u, 2}});
  EXPECT_FALSE(GetLocalAddressTable(false, false));
  uint32_t list[4] = {};
  EXPECT_EQ(0u, GetLocalAddresses(list, 4));
  hooks::SetAddressTable({});
  EXPECT_FALSE(GetLocalAddressTable(true, true));
}

TEST_F(LocalAddresses, ListKeepsOrderAndCapacity) {
  uint32_t list[4] = {};
  ASSERT_EQ(2u, GetLocalAddresses(list, 4));
  EXPECT_EQ(0x0A010203u, list[0]);
  EXPECT_EQ(0xC0A80709u, list[1]);
  // The answer is the number written, not the number found: two rows pass the filter, but one slot
  // gives 1.
  EXPECT_EQ(1u, GetLocalAddresses(list, 1));
  EXPECT_EQ(0u, GetLocalAddresses(list, 0));
  EXPECT_EQ(0u, GetLocalAddresses(nullptr, 4));
}

TEST_F(LocalAddresses, ChooseLocalAddress) {
  hooks::SetBestInterface(NO_ERROR, 3);
  struct Case {
    uint32_t destination;
    uint32_t chosen;
    const char* why;
  } cases[] = {
      {kNone, kNone, "no destination"},
      {0x7F000005u, 0x7F000005u, "loopback is itself"},
      {0xC0A80709u, 0xC0A80709u, "own address"},
      {0x0A01FFFEu, 0x0A010203u, "subnet of the first row"},
      {0xC0A807FEu, 0xC0A80709u, "subnet of the second row"},
      {0x08080808u, 0xC0A80709u, "routed through interface 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.chosen, ChooseLocalAddress(c.destination)) << c.why;
  // The system is asked with the destination in network order.
  EXPECT_EQ(htonl(0x08080808u), hooks::LastBestInterfaceDestination());
}

TEST_F(LocalAddresses, ChooseWithoutRouteOrTable) {
  hooks::SetBestInterface(ERROR_NETWORK_UNREACHABLE, 0);
  EXPECT_EQ(kNone, ChooseLocalAddress(0x08080808u));
  hooks::SetBestInterface(NO_ERROR, 42);  // an interface without an address row
  EXPECT_EQ(kNone, ChooseLocalAddress(0x08080808u));
  hooks::SetAddressTable({});
  EXPECT_EQ(kNone, ChooseLocalAddress(0x0A010203u));
  EXPECT_EQ(0x7F000002u, ChooseLocalAddress(0x7F000002u));
}

TEST_F(LocalAddresses, IsLocalAddress) {
  EXPECT_FALSE(IsLocalAddress(kNone));
  EXPECT_TRUE(IsLocalAddress(0x7F000001u));
  EXPECT_TRUE(IsLocalAddress(0x7F123456u));
  EXPECT_TRUE(IsLocalAddress(0x0A010203u));
  EXPECT_FALSE(IsLocalAddress(0x0A010204u));
  EXPECT_FALSE(IsLocalAddress(0x0B000001u));  // its row has mask 0
  hooks::SetAddressTable({});
  EXPECT_FALSE(IsLocalAddress(0x0A010203u));
}

TEST_F(LocalAddresses, ANodePinnedToALoopbackAddress) {
  // The pinned address lives outside the fixture and TearDown does not restore it, so the old
  // value is kept and put back before the test ends.
  const uint32_t before = SetPeerEntryAddress(0x7F000805u);
  // Its own address is local, the other loopback addresses are other nodes;
  // the machine's addresses stay local.
  EXPECT_TRUE(IsLocalAddress(0x7F000805u));
  EXPECT_FALSE(IsLocalAddress(0x7F000806u));
  EXPECT_FALSE(IsLocalAddress(0x7F000001u));
  EXPECT_TRUE(IsLocalAddress(0x0A010203u));
  // It reaches everyone from its own address.
  EXPECT_EQ(0x7F000805u, ChooseLocalAddress(0x7F000001u));
  EXPECT_EQ(0x7F000805u, ChooseLocalAddress(0x0A010203u));
  EXPECT_EQ(kNone, ChooseLocalAddress(kNone));
  SetPeerEntryAddress(before);
  EXPECT_TRUE(IsLocalAddress(0x7F000806u));
  EXPECT_EQ(0x7F000001u, ChooseLocalAddress(0x7F000001u));
}

// Runs without the fixture, so no table is injected and the rows depend on the machine; with no
// listed address the loop checks nothing.
TEST(LocalAddressesMachine, LoopbackDestinationOnThisMachine) {
  // The machine's own table: loopback stays itself, and every listed
  // address is local.
  EXPECT_EQ(0x7F000001u, ChooseLocalAddress(0x7F000001u));
  uint32_t list[kMaxLocalAddresses];
  const uint32_t n = GetLocalAddresses(list, kMaxLocalAddresses);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_NE(127u, list[i] >> 24);
    EXPECT_TRUE(IsLocalAddress(list[i]));
    EXPECT_EQ(list[i], ChooseLocalAddress(list[i]));
  }
}

}  // namespace
