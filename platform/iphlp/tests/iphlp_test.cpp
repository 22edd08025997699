// The IP helper stand-in: the size protocol of the address table, sorting,
// injected tables, and the best interface on this machine's loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/iphlp/iphlpapi.h"
#include "platform/iphlp/testhooks.h"

namespace hooks = platform::iphlp::testhooks;

namespace {

// The injected state is shared by the whole process, so each test resets it on the way out;
// otherwise its table or answer would leak into the next test.
class Iphlp : public ::testing::Test {
 protected:
  void TearDown() override { hooks::Reset(); }

  // The whole table through the two-call protocol.
  static std::vector<MIB_IPADDRROW> Table(bool sorted) {
    // A size of 0 with a null table makes the first call fail and report the bytes needed, which
    // then size the buffer for the second call.
    ULONG size = 0;
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetIpAddrTable(nullptr, &size, sorted));
    std::vector<uint8_t> buffer(size);
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
    EXPECT_EQ(NO_ERROR, GetIpAddrTable(table, &size, sorted));
    // The rows are copied out because the table points into the local buffer, which ends with this
    // function.
    return std::vector<MIB_IPADDRROW>(table->table, table->table + table->dwNumEntries);
  }
};

TEST_F(Iphlp, MachineTableHoldsLoopback) {
  bool loopback = false;
  for (const MIB_IPADDRROW& row : Table(false))
    if (ntohl(row.dwAddr) == 0x7F000001u) loopback = ntohl(row.dwMask) == 0xFF000000u && row.dwIndex != 0;
  EXPECT_TRUE(loopback);
}

TEST_F(Iphlp, SizeProtocol) {
  hooks::SetAddressTable({{0x0A000001u, 0xFFFFFF00u, 2}, {0x0A000102u, 0xFFFF0000u, 3}});
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetIpAddrTable(nullptr, nullptr, FALSE));
  ULONG size = 0;
  ASSERT_EQ(ERROR_INSUFFICIENT_BUFFER, GetIpAddrTable(nullptr, &size, FALSE));
  // With a 4-byte DWORD a row takes 24 bytes, so two rows need 4 + 2 * 24 = 52.
  EXPECT_EQ(sizeof(DWORD) + 2 * sizeof(MIB_IPADDRROW), size);
  std::vector<uint8_t> buffer(size);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  // One byte too few must fail as well, and must write the full size back over the short one.
  ULONG small = size - 1;
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetIpAddrTable(table, &small, FALSE));
  EXPECT_EQ(size, small);
  ASSERT_EQ(NO_ERROR, GetIpAddrTable(table, &size, FALSE));
  ASSERT_EQ(2u, table->dwNumEntries);
  EXPECT_EQ(htonl(0x0A000001u), table->table[0].dwAddr);
  EXPECT_EQ(htonl(0xFFFFFF00u), table->table[0].dwMask);
  EXPECT_EQ(2u, table->table[0].dwIndex);
  EXPECT_EQ(3u, table->table[1].dwIndex);
}

TEST_F(Iphlp, EmptyTableStillNeedsOneRowOfRoom) {
  hooks::SetAddressTable({});
  ULONG size = 0;
  ASSERT_EQ(ERROR_INSUFFICIENT_BUFFER, GetIpAddrTable(nullptr, &size, FALSE));
  // The struct already contains one row, so even a table with no entries asks for 4 + 24 = 28
  // bytes.
  EXPECT_EQ(sizeof(MIB_IPADDRTABLE), size);
  EXPECT_TRUE(Table(false).empty());
}

TEST_F(Iphlp, SortedByAddressInHostOrder) {
  // 10.0.0.200 sorts before 192.168.0.1 in host order, not in network order.
  hooks::SetAddressTable(
      {{0xC0A80001u, 0xFFFFFF00u, 1}, {0x7F000001u, 0xFF000000u, 2}, {0x0A0000C8u, 0xFF000000u, 3}});
  std::vector<uint32_t> order;
  for (const MIB_IPADDRROW& row : Table(true)) order.push_back(ntohl(row.dwAddr));
  EXPECT_EQ((std::vector<uint32_t>{0x0A0000C8u, 0x7F000001u, 0xC0A80001u}), order);
  order.clear();
  for (const MIB_IPADDRROW& row : Table(false)) order.push_back(ntohl(row.dwAddr));
  EXPECT_EQ((std::vector<uint32_t>{0xC0A80001u, 0x7F000001u, 0x0A0000C8u}), order);
}

TEST_F(Iphlp, BestInterfaceTowardLoopbackIsTheLoopbackInterface) {
  DWORD index = 0;
  ASSERT_EQ(NO_ERROR, GetBestInterface(htonl(0x7F000001u), &index));
  bool found = false;
  for (const MIB_IPADDRROW& row : Table(false))
    if (row.dwIndex == index && ntohl(row.dwAddr) == 0x7F000001u) found = true;
  EXPECT_TRUE(found);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetBestInterface(htonl(0x7F000001u), nullptr));
}

TEST_F(Iphlp, InjectedBestInterfaceAnswers) {
  hooks::SetBestInterface(NO_ERROR, 7);
  DWORD index = 0;
  EXPECT_EQ(NO_ERROR, GetBestInterface(htonl(0x08080808u), &index));
  EXPECT_EQ(7u, index);
  EXPECT_EQ(htonl(0x08080808u), hooks::LastBestInterfaceDestination());
  hooks::SetBestInterface(ERROR_NETWORK_UNREACHABLE, 0);
  // The marker 99 shows that an error leaves the out value untouched.
  index = 99;
  EXPECT_EQ(ERROR_NETWORK_UNREACHABLE, GetBestInterface(htonl(0x08080808u), &index));
  EXPECT_EQ(99u, index);
  // Both calls count, although the answer was replaced between them.
  EXPECT_EQ(2, hooks::BestInterfaceCalls());
}

}  // namespace
