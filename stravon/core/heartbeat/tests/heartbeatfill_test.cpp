// The addresses and entries records: what goes in, and their bytes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/iphlp/testhooks.h"
#include "shared/buffer.h"
#include "stravon/core/heartbeat/heartbeatfill.h"
#include "stravon/core/heartbeat/tests/fakeentries.h"
#include "stravon/core/net/tests/fakenet.h"

namespace hooks = platform::iphlp::testhooks;
using hbtest::MakeFakeEntries;

namespace {

using Bytes = std::vector<uint8_t>;

// A connection whose target is fixed.
class CTargetComm : public nettest::CFakeComm {
 public:
  IpEndPoint target = kNullIpEndPoint;
  HRESULT targetResult = S_OK;
  HRESULT GetTargetEndPoint(IpEndPoint* out) override {
    // On failure `*out` stays unwritten, as if the connection had no target to tell.
    if (FAILED(targetResult)) return targetResult;
    *out = target;
    return S_OK;
  }
};

// Both records register with the outer record through `this`, in the order of declaration:
// addresses first, then entries. RecordBytes relies on that order.
struct BothRecords : CMsgRecord {
  CHeartbeatAddressesRecord Addresses{this};
  CHeartbeatEntriesRecord Entries{this};
};

// Returns a copy of the bytes, since the builder is released on return. The checks are EXPECT
// because gtest's ASSERT macros need a function that returns void.
Bytes Write(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(S_OK, MakeBufferBuilder(b.Put()));
  EXPECT_TRUE(record.WriteTo(b.Get()));
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

class HeartbeatFill : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks::SetAddressTable({{0x7F000001u, 0xFF000000u, 1}, {0x0A010203u, 0xFFFF0000u, 2},
                            {0xC0A80709u, 0xFFFFFF00u, 3}});
    hooks::SetBestInterface(NO_ERROR, 3);
  }
  // The hooks live outside the fixture, so without the reset this table would reach later tests.
  void TearDown() override { hooks::Reset(); }
};

TEST_F(HeartbeatFill, AddressesForTheConnectionsTarget) {
  auto comm = CreatePooled<CTargetComm>();
  comm->target = {0x0A01FF01u, 8000};
  CHeartbeatAddressesRecord record;
  ASSERT_EQ(S_OK, RefreshHeartbeatAddresses(&record, comm.Get()));
  EXPECT_EQ(0x0A010203u, record.ChosenAddress.Get());
  ASSERT_EQ(2u, record.LocalAddresses.Value().Size());
  EXPECT_EQ(0x0A010203u, record.LocalAddresses.Value()[0]);
  EXPECT_EQ(0xC0A80709u, record.LocalAddresses.Value()[1]);

  // A target the machine does not know a way to, and no target at all.
  hooks::SetBestInterface(ERROR_NETWORK_UNREACHABLE, 0);
  comm->target = {0x08080808u, 80};
  ASSERT_EQ(S_OK, RefreshHeartbeatAddresses(&record, comm.Get()));
  EXPECT_EQ(0xFFFFFFFFu, record.ChosenAddress.Get());
  comm->targetResult = E_NOTIMPL;
  // The 5 is a marker: it must survive, because a failed target lookup returns before the record
  // is changed.
  record.ChosenAddress.Set(5);
  EXPECT_EQ(E_NOTIMPL, RefreshHeartbeatAddresses(&record, comm.Get()));
  EXPECT_EQ(5u, record.ChosenAddress.Get());
  EXPECT_EQ(E_UNEXPECTED, RefreshHeartbeatAddresses(&record, nullptr));
  EXPECT_EQ(E_UNEXPECTED, RefreshHeartbeatAddresses(nullptr, comm.Get()));
}

TEST_F(HeartbeatFill, OnlyLoopbackAndZeroRowsGiveAnEmptyList) {
  // Neither row is kept: the first is loopback and the second has an address whose first byte is
  // 0. The table is therefore null, not an empty vector.
  hooks::SetAddressTable({{0x7F000001u, 0xFF000000u, 1}, {0x00000000u, 0xFF000000u, 2}});
  CHeartbeatAddressesRecord record;
  // A leftover element shows that a refresh replaces the list and does not add to it.
  record.LocalAddresses.Value().Push(1);
  ASSERT_EQ(S_OK, RefreshHeartbeatAddressesFor(&record, 0x0A000001u));
  EXPECT_EQ(0xFFFFFFFFu, record.ChosenAddress.Get());
  EXPECT_EQ(0u, record.LocalAddresses.Value().Size());
  // A loopback destination is its own local address, so it is found even with no table.
  ASSERT_EQ(S_OK, RefreshHeartbeatAddressesFor(&record, 0x7F000001u));
  EXPECT_EQ(0x7F000001u, record.ChosenAddress.Get());
}

TEST_F(HeartbeatFill, EndPointsOnePerEntryWithTheBoundPort) {
  // Both entries asked for port 0, so a report of the asked end points would give peers no usable
  // port. The first is bound to address 0, which is reported unchanged.
  auto entries = MakeFakeEntries({{16, {0, 0}, {0, 40001}}, {16, {0x7F000001u, 0}, {0x7F000001u, 40002}}});
  CHeartbeatEntriesRecord record;
  ASSERT_EQ(S_OK, FillHeartbeatEndPoints(&record, SERVICE_TYPE_SERVING, entries.Get()));
  EXPECT_EQ(2u, record.ServiceType.Get());
  ASSERT_EQ(2u, record.EndPoints.Value().Size());
  EXPECT_EQ((ModeEndPoint{16, 0, 40001}), record.EndPoints.Value()[0]);
  EXPECT_EQ((ModeEndPoint{16, 0x7F000001u, 40002}), record.EndPoints.Value()[1]);

  // An entry that cannot be read stays the null end point.
  entries->failIndex = 0;
  // The slot of the unreadable entry is kept, so the count stays 2 and the entry after it keeps
  // its index.
  ASSERT_EQ(S_OK, FillHeartbeatEndPoints(&record, SERVICE_TYPE_CHARGING, entries.Get()));
  EXPECT_EQ(kNullModeEndPoint, record.EndPoints.Value()[0]);
  EXPECT_EQ(2u, record.EndPoints.Value().Size());

  // The record still holds two end points from the call before; a null manager must clear them and
  // succeed.
  ASSERT_EQ(S_OK, FillHeartbeatEndPoints(&record, SERVICE_TYPE_BEOUT, nullptr));
  EXPECT_EQ(0u, record.EndPoints.Value().Size());
  entries->failCount = true;
  // One unreadable entry is tolerated, but without a count the whole fill fails with the manager's
  // own error.
  EXPECT_EQ(E_FAIL, FillHeartbeatEndPoints(&record, SERVICE_TYPE_BEOUT, entries.Get()));
}

TEST_F(HeartbeatFill, EntryCountIsCapped) {
  // Ten entries over the limit: the surplus is cut off and the fill still succeeds.
  std::vector<hbtest::FakeEntry> many(kMaxReportedEntries + 10, hbtest::FakeEntry{16, {0, 0}, {0, 1}});
  auto entries = MakeFakeEntries(many);
  CHeartbeatEntriesRecord record;
  ASSERT_EQ(S_OK, FillHeartbeatEndPoints(&record, SERVICE_TYPE_SERVING, entries.Get()));
  EXPECT_EQ(kMaxReportedEntries, record.EndPoints.Value().Size());
}

TEST_F(HeartbeatFill, RecordBytes) {
  BothRecords both;
  ASSERT_EQ(S_OK, RefreshHeartbeatAddressesFor(&both.Addresses, 0xC0A80701u));
  auto entries = MakeFakeEntries({{16, {0, 0}, {0x0A010203u, 0x1F41}}});
  ASSERT_EQ(S_OK, FillHeartbeatEndPoints(&both.Entries, SERVICE_TYPE_OVERLOADING, entries.Get()));
  // Numbers are little-endian and each record's size includes its own four bytes. Addresses: 4 + 4
  // chosen + 2 count + 2 * 4 = 18. Entries: 4 + 4 service type + 2 count + 10 for one end point =
  // 20. Outer: 4 + 18 + 20 = 42.
  const Bytes expected = {
      0x2A, 0x00, 0x00, 0x00,                          // outer record, 42 bytes
      0x12, 0x00, 0x00, 0x00,                          // addresses record, 18 bytes
      0x09, 0x07, 0xA8, 0xC0,                          // chosen 192.168.7.9
      0x02, 0x00,                                      // two addresses
      0x03, 0x02, 0x01, 0x0A, 0x09, 0x07, 0xA8, 0xC0,  // 10.1.2.3, 192.168.7.9
      0x14, 0x00, 0x00, 0x00,                          // entries record, 20 bytes
      0x03, 0x00, 0x00, 0x00,                          // Overloading
      0x01, 0x00,                                      // one end point
      0x10, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x0A, 0x41, 0x1F,  // TCP 10.1.2.3:8001
  };
  EXPECT_EQ(expected, Write(both));

  // Reading starts from a fresh record, so the values can only come from the bytes.
  BothRecords back;
  ASSERT_TRUE(back.ReadFrom(expected.data(), expected.size()));
  EXPECT_EQ(0xC0A80709u, back.Addresses.ChosenAddress.Get());
  EXPECT_EQ(3u, back.Entries.ServiceType.Get());
  EXPECT_EQ((ModeEndPoint{16, 0x0A010203u, 8001}), back.Entries.EndPoints.Value()[0]);
}

TEST(ServiceTypeNames, Words) {
  EXPECT_STREQ("BeOut", ServiceTypeName(0));
  EXPECT_STREQ("Charging", ServiceTypeName(1));
  EXPECT_STREQ("Serving", ServiceTypeName(2));
  EXPECT_STREQ("Overloading", ServiceTypeName(3));
  // 4 is the first value past the named ones and 0xFFFFFFFF the largest; both get the fallback
  // word, not a null pointer.
  EXPECT_STREQ("_unk", ServiceTypeName(4));
  EXPECT_STREQ("_unk", ServiceTypeName(0xFFFFFFFFu));
}

}  // namespace
