// Communication traits: the record, its clone and the operations on the
// traits a connection carries.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/tick.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/tests/commfakes.h"

using namespace commtest;

namespace {

// The clock is frozen at this tick, so the tests can check exact values such as kT0 + 500.
constexpr uint32_t kT0 = 0x30000000u;

class Traits : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    platform::testclock::SetTick(kT0);
  }
  void TearDown() override { platform::testclock::Thaw(); }
};

// One field for each getter that Read calls. A member added to the traits has to be added here, in
// Read and in Same, or the clone test will not notice that it is missing from a copy.
struct Snapshot {
  int32_t type;
  PeerTraits peer;
  uint32_t tick, workload;
  uint8_t serverFlag;
  int32_t limit;
  uint32_t value;
};

// The peer block is compared as raw bytes so that its reserved bytes count too. The rest goes
// member by member, because the struct can have padding after serverFlag whose content means
// nothing.
bool Same(const Snapshot& a, const Snapshot& b) {
  return a.type == b.type && memcmp(&a.peer, &b.peer, sizeof a.peer) == 0 && a.tick == b.tick &&
         a.workload == b.workload && a.serverFlag == b.serverFlag && a.limit == b.limit && a.value == b.value;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If a getter fails,
// its field keeps the zero it was given here.
Snapshot Read(ICommunicationTraits* t) {
  Snapshot s{};
  EXPECT_EQ(t->GetConnectionType(&s.type), S_OK);
  EXPECT_EQ(t->GetPeerTraits(&s.peer), S_OK);
  EXPECT_EQ(t->GetLastRequestTick(&s.tick), S_OK);
  EXPECT_EQ(t->GetRequestWorkload(&s.workload), S_OK);
  EXPECT_EQ(t->GetServerFlag(&s.serverFlag), S_OK);
  EXPECT_EQ(t->GetLimit(&s.limit), S_OK);
  EXPECT_EQ(t->GetValue(&s.value), S_OK);
  return s;
}

}  // namespace

TEST_F(Traits, InitSetsEveryMemberAndKeepsThePeerBlockWhole) {
  PeerTraits peer{1, 0x5A, 0, {0, 0, 0, 0, 0}};
  CQKPtr<CCommunicationTraits> t = CreateCommunicationTraits(16, &peer);
  // These values and the later tick differ from what Init sets, so the second Init has to
  // overwrite them all. A null peer block must clear the old one, and the limit goes back to the
  // largest int32_t, not to zero.
  t->SetValue(7);
  t->SetLimit(3);
  t->SetServerFlag(1);
  platform::testclock::Advance(500);
  ASSERT_EQ(t->Init(17, nullptr), S_OK);  // again, without a peer block
  Snapshot s = Read(t.Get());
  EXPECT_EQ(s.type, 17);
  EXPECT_EQ(s.peer.IsServer, 0);
  EXPECT_EQ(s.peer.PeerMark, 0);
  EXPECT_EQ(s.tick, kT0 + 500);
  EXPECT_EQ(s.workload, 0u);
  EXPECT_EQ(s.serverFlag, 0);
  EXPECT_EQ(s.limit, 0x7FFFFFFF);
  EXPECT_EQ(s.value, 0u);

  t->Init(16, &peer);
  s = Read(t.Get());
  EXPECT_EQ(0, memcmp(&s.peer, &peer, sizeof peer));
  int marker = 5;
  // Reserved succeeds and leaves its argument untouched, which the marker shows.
  EXPECT_EQ(t->Reserved(&marker), S_OK);
  EXPECT_EQ(marker, 5);
}

TEST_F(Traits, WorkloadMovesTheLastRequestTick) {
  CQKPtr<CCommunicationTraits> t = CreateCommunicationTraits(16, nullptr);
  platform::testclock::Advance(1000);
  t->AddRequestWorkload(3);
  platform::testclock::Advance(1000);
  // The workloads add up, 3 + 4 = 7, while the tick is replaced: it ends at the second call's 2000
  // ms, not the first one's 1000.
  t->AddRequestWorkload(4);
  const Snapshot s = Read(t.Get());
  EXPECT_EQ(s.workload, 7u);
  EXPECT_EQ(s.tick, kT0 + 2000);
}

TEST_F(Traits, CloneCopiesEveryMemberAndThenGoesItsOwnWay) {
  PeerTraits peer{1, 9, 0, {0, 0, 0, 0, 0}};
  CQKPtr<CCommunicationTraits> t = CreateCommunicationTraits(16, &peer);
  // Workload, flag, limit and value are moved away from their initial values, so a member that
  // Clone left out would differ in the comparison.
  t->AddRequestWorkload(11);
  t->SetServerFlag(1);
  t->SetLimit(-4);
  t->SetValue(2);
  CQKPtr<ICommunicationTraits> copy;
  ASSERT_EQ(t->Clone(copy.Put()), S_OK);
  const Snapshot a = Read(t.Get()), b = Read(copy.Get());
  EXPECT_TRUE(Same(a, b));

  copy->SetValue(99);
  copy->AddRequestWorkload(1);
  uint32_t value = 0, workload = 0;
  t->GetValue(&value);
  t->GetRequestWorkload(&workload);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(workload, 11u);
}

TEST_F(Traits, AnswersOnlyItsOwnInterface) {
  CQKPtr<CCommunicationTraits> t = CreateCommunicationTraits(16, nullptr);
  CQKPtr<ICommunicationTraits> asTraits;
  CQKPtr<IQKUnknown> asUnknown;
  CQKPtr<IComm> asComm;
  EXPECT_EQ(t->QueryInterface(ICommunicationTraits::Iid(), asTraits.PutVoid()), S_OK);
  EXPECT_EQ(t->QueryInterface(IQKUnknown::Iid(), asUnknown.PutVoid()), S_OK);
  EXPECT_EQ(t->QueryInterface(IComm::Iid(), asComm.PutVoid()), E_NOINTERFACE);
}

TEST_F(Traits, ConnectionTraitsNeedAContextThatIsTraits) {
  // No context and a context that is not traits both give E_UNEXPECTED. When reading the context
  // itself fails, that error, here E_FAIL, reaches the caller instead.
  enum Context { kNone, kOther, kTraits, kUnreadable };
  struct {
    Context context;
    HRESULT expected;
  } cases[] = {{kNone, E_UNEXPECTED}, {kOther, E_UNEXPECTED}, {kTraits, S_OK}, {kUnreadable, E_FAIL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    CQKPtr<CFakeComm> comm = CreatePooled<CFakeComm>();
    PeerTraits peer{0, 3, 0, {0, 0, 0, 0, 0}};
    CQKPtr<CCommunicationTraits> traits = CreateCommunicationTraits(16, &peer);
    traits->SetValue(5);
    if (c.context == kOther) comm->SetContext(CreatePooled<CFakeComm>().Get());
    if (c.context == kTraits) comm->SetContext(traits.Get());
    if (c.context == kUnreadable) comm->getContextResult = E_FAIL;

    CQKPtr<ICommunicationTraits> got;
    EXPECT_EQ(GetCommunicationTraits(comm.Get(), got.Put()), c.expected);
    // On success the caller gets the very object the connection carries, not a clone. On failure
    // the pointer stays null.
    EXPECT_EQ(got.Get() == static_cast<ICommunicationTraits*>(traits.Get()), c.expected == S_OK);

    // The odd starting values (-7 here, 77 below) show that a failed call leaves its outputs
    // alone. Null outputs are accepted and do not change the result.
    int32_t type = -7;
    PeerTraits readPeer{};
    EXPECT_EQ(GetCommunicationTraitsInfo(comm.Get(), &type, &readPeer, nullptr), c.expected);
    EXPECT_EQ(GetCommunicationTraitsInfo(comm.Get(), nullptr, nullptr, nullptr), c.expected);
    EXPECT_EQ(type, c.expected == S_OK ? 16 : -7);
    EXPECT_EQ(readPeer.PeerMark, c.expected == S_OK ? 3 : 0);

    uint32_t value = 77;
    // The traits start with 5, so reading 8 back proves that the setter reached the object on the
    // connection.
    EXPECT_EQ(SetCommunicationTraitsValue(comm.Get(), 8), c.expected);
    EXPECT_EQ(GetCommunicationTraitsValue(comm.Get(), &value), c.expected);
    EXPECT_EQ(value, c.expected == S_OK ? 8u : 77u);
  }
  CQKPtr<ICommunicationTraits> none;
  EXPECT_EQ(GetCommunicationTraits(nullptr, none.Put()), E_UNEXPECTED);
}
