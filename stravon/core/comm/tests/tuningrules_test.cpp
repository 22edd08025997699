// Tuning rules over a window of 1000 package ids with the default values,
// and their survival of hostile values.
#include <gtest/gtest.h>

#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/tuningrules.h"
#include "stravon/core/comm/tests/commfakes.h"
#include "stravon/core/testing/kernparameters_testing.h"

using namespace commtest;

namespace {

// The fixture wires one fake owner to a fake sample manager and a fake communication manager, and
// keeps typed pointers to both so that a test can change what they report between two calls.
// Nulling the owner's pointer gives an owner without that manager.
class TuningRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rules read one global parameter block, so values set by an earlier test would still be
    // in force without this reset.
    ResetKernParametersForTest();
    owner = CreatePooled<CFakeOwner>();
    samples = CreatePooled<CFakeSampleManager>();
    manager = CreatePooled<CFakeCommManager>();
    owner->sampleManager = samples;
    owner->communicationManager = CQKPtr<ICommunicationManager>(manager.Get());
  }
  CQKPtr<CFakeOwner> owner;
  CQKPtr<CFakeSampleManager> samples;
  CQKPtr<CFakeCommManager> manager;
};

}  // namespace

// Halves move away from zero on both sides: 3 * 1 / -2 is -1.5 and gives -2. 0x40000000 * 4 / 2 is
// 2^31, one past the int32 range, so it gives -1, while the last row fits because only the
// quotient has to. An answer of -1 can also be a real result, as for -1 * 1 / 2.
TEST(MulDivRule, RoundsToNearestAndRefusesWhatDoesNotFit) {
  struct {
    int32_t a, b, c, r;
  } cases[] = {
      {5, 200, 401, 2},     {1000, 60, 100, 600}, {11, 1, 5, 2},   {11, 3, 5, 7},  {1, 1, 2, 1},
      {-1, 1, 2, -1},       {3, 1, -2, -2},       {-3, -1, -2, -2}, {7, 0, 3, 0},  {7, 3, 0, -1},
      {0x7FFFFFFF, 2, 1, -1}, {0x40000000, 4, 2, -1}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.r) << c.a << " * " << c.b << " / " << c.c;
  }
}

// The rows follow from a most of 10, a least of 5 and a start at 600 of 1000. At 601 held the cut
// is 5 * 1 / 401, which rounds to 0; at 999 it is 5 * 399 / 401 = 4.98, which rounds to 5, so the
// least is reached just before the window is full.
TEST_F(TuningRules, UsableCapabilityFallsWhileTheBufferFills) {
  struct {
    uint32_t held;
    uint32_t usable;
  } cases[] = {{0, 10}, {600, 10}, {601, 10}, {800, 8}, {999, 5}, {1000, 5}, {5000, 5}};
  for (const auto& c : cases) {
    samples->held = c.held;
    EXPECT_EQ(UsablePeerCapability(owner.Get(), false), c.usable) << c.held;
    EXPECT_EQ(UsablePeerCapability(owner.Get(), true), c.usable + 1) << c.held;
  }
  // Without a header the held count is ignored: 1000 held would give 5, but the full 10 comes
  // back, and 20 - (10 + 1) leaves 9 spare.
  samples->hasHeader = false;
  samples->held = 1000;
  EXPECT_EQ(UsablePeerCapability(owner.Get(), false), 10u);
  EXPECT_EQ(SparePeerCapability(owner.Get()), 9u);
  // Without a sample manager the answer is 0 before the extra is added, so the spare count is the
  // whole total of 20.
  owner->sampleManager = nullptr;
  EXPECT_EQ(UsablePeerCapability(owner.Get(), true), 0u);
  EXPECT_EQ(UsablePeerCapability(nullptr, true), 0u);
  EXPECT_EQ(SparePeerCapability(owner.Get()), 20u);
}

TEST_F(TuningRules, SpareCapabilityIsWhatTheTotalLeaves) {
  samples->held = 100;
  EXPECT_EQ(SparePeerCapability(owner.Get()), 9u);
  samples->held = 1000;
  EXPECT_EQ(SparePeerCapability(owner.Get()), 14u);
  // At 1000 held 5 + 1 connections are still usable, so 4 - 6 is negative and has to come out as 0
  // in the unsigned result.
  SetKernParameterForTest("TotalPeerCapability", 4);
  EXPECT_EQ(SparePeerCapability(owner.Get()), 0u);
}

// A missing header means charging even at 900 held. 299 and 300 lie on the two sides of 30 % of
// 1000, and the free capacity decides only from 300 on.
TEST_F(TuningRules, ServiceTypeFollowsTheBufferAndTheFreeCapacity) {
  struct {
    bool sampleManager, header;
    uint32_t held;
    bool communicationManager, free;
    int32_t type;
  } cases[] = {
      {false, true, 900, true, true, SERVICE_TYPE_BEOUT},
      {true, false, 900, true, true, SERVICE_TYPE_CHARGING},
      {true, true, 299, true, true, SERVICE_TYPE_CHARGING},
      {true, true, 300, true, true, SERVICE_TYPE_SERVING},
      {true, true, 300, true, false, SERVICE_TYPE_OVERLOADING},
      {true, true, 300, false, true, SERVICE_TYPE_BEOUT},
  };
  // The rows share one owner, so each of them sets all five inputs again.
  for (const auto& c : cases) {
    owner->sampleManager = c.sampleManager ? samples : nullptr;
    owner->communicationManager = c.communicationManager ? CQKPtr<ICommunicationManager>(manager.Get()) : nullptr;
    samples->hasHeader = c.header;
    samples->held = c.held;
    manager->hasFree = c.free;
    EXPECT_EQ(ComputeServiceType(owner.Get()), c.type) << c.held;
  }
}

// The limit itself still asks: 240 of 1000 does, 241 does not. From the second call on, `ask`
// enters with the opposite of the expected answer, which shows that each of those calls writes it.
TEST_F(TuningRules, SeedsFromTheServerUpToTheSetShareOfTheWindow) {
  bool ask = true;
  samples->held = 240;
  EXPECT_EQ(ShouldGetSeedFromServer(owner.Get(), &ask), S_OK);
  EXPECT_TRUE(ask);
  samples->held = 241;
  EXPECT_EQ(ShouldGetSeedFromServer(owner.Get(), &ask), S_FALSE);
  EXPECT_FALSE(ask);
  // 241 packages are still held here, so the missing header alone turns the answer back to asking.
  samples->hasHeader = false;
  EXPECT_EQ(ShouldGetSeedFromServer(owner.Get(), &ask), S_OK);
  EXPECT_TRUE(ask);
  owner->sampleManager = nullptr;
  EXPECT_EQ(ShouldGetSeedFromServer(owner.Get(), &ask), E_UNEXPECTED);
  EXPECT_FALSE(ask);
}

// For a peer, up to 100 missing packages count as few and the buffer is full from 701 held, as 300
// + 701 > 1000. For a server the numbers are 200 and 201, as 800 + 201 > 1000. A failed comparison
// gives 2 whatever its counts say, and a single package found only there gives 0 even with 500
// missing.
TEST_F(TuningRules, MissingPackagesAreClassified) {
  // Peer: miss 10 %, absent 30 %; server: 20 % and 80 % (window 1000).
  struct {
    HRESULT compare;
    int32_t onlyHere, onlyThere;
    uint32_t held;
    bool server;
    int32_t verdict;
  } cases[] = {
      {E_INVALIDARG, 0, 5, 100, false, 2},
      {S_OK, 500, 1, 100, false, 0},   // the peer has something
      {S_OK, 100, 0, 100, false, 0},   // few missing there
      {S_OK, 101, 0, 100, false, 2},
      {S_OK, 101, 0, 701, false, 1},   // this node is full
      {S_OK, 0, 0, 701, false, 1},
      {S_OK, 101, 0, 700, false, 2},
      {S_OK, 200, 0, 100, true, 0},
      {S_OK, 201, 0, 100, true, 2},
      {S_OK, 201, 0, 201, true, 1},
      {S_OK, -5, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    samples->compareResult = c.compare;
    samples->compareHere = c.onlyHere;
    samples->compareThere = c.onlyThere;
    samples->held = c.held;
    // The fake manager compares with whatever it is given.
    EXPECT_EQ(ClassifyMissingPackage(owner.Get(), nullptr, c.server), c.verdict)
        << c.onlyHere << " " << c.onlyThere << " " << c.held << " " << c.server;
  }
  owner->sampleManager = nullptr;
  EXPECT_EQ(ClassifyMissingPackage(owner.Get(), nullptr, false), 2);
}

// One seed or none gives 16 segments, five or more give 5. With 4 seeds the drop is 11 * 3 / 5 =
// 6.6, rounded to 7, which leaves 9. The three manager counts are summed, so it does not matter
// which of them holds the seeds.
TEST_F(TuningRules, SegmentCountShrinksWithMoreSeeds) {
  struct {
    uint32_t unused, inUse, free;
    int32_t count;
  } cases[] = {{0, 0, 0, 16}, {1, 0, 0, 16}, {1, 1, 0, 14}, {1, 1, 1, 12}, {0, 4, 0, 9}, {0, 0, 5, 5}, {9, 9, 9, 5}};
  for (const auto& c : cases) {
    manager->unused = c.unused;
    manager->inUse = c.inUse;
    manager->free = c.free;
    EXPECT_EQ(ExpectedSegmentCount(owner.Get(), false, false), c.count) << c.unused + c.inUse + c.free;
  }
  // These answers come straight from parameters; the 27 seeds left over from the last row play no
  // part.
  EXPECT_EQ(ExpectedSegmentCount(owner.Get(), true, false), 20);
  EXPECT_EQ(ExpectedSegmentCount(owner.Get(), true, true), 10);
  EXPECT_EQ(ExpectedSegmentCount(owner.Get(), false, true), 5);
  // Equal least and normal counts leave 0, which becomes the normal count.
  SetKernParameterForTest("ExpectSegCount_LeastSeed", 0);
  SetKernParameterForTest("ExpectSegCount", 0);
  EXPECT_EQ(ExpectedSegmentCount(owner.Get(), false, false), 0);
  // Only the ordinary peer case needs the manager, so the server case still answers.
  owner->communicationManager = nullptr;
  EXPECT_EQ(ExpectedSegmentCount(owner.Get(), false, false), static_cast<int32_t>(E_UNEXPECTED));
  EXPECT_EQ(ExpectedSegmentCount(owner.Get(), true, false), 20);
}

// A connection without traits fails the value check but passes when that check is off. The last
// row is refused although its direction is 0, because the call that reports the direction fails.
TEST_F(TuningRules, OutgoingConnectionsWithAZeroValueAreUsable) {
  struct {
    int32_t direction;
    HRESULT directionResult;
    bool traits;
    uint32_t value;
    bool check;
    bool ok;
  } cases[] = {
      {0, S_OK, true, 0, true, true},   {0, S_OK, true, 1, true, false}, {0, S_OK, false, 0, true, false},
      {0, S_OK, false, 0, false, true}, {0, S_OK, true, 1, false, true}, {1, S_OK, true, 0, true, false},
      {0, E_FAIL, true, 0, false, false},
  };
  for (const auto& c : cases) {
    CQKPtr<CFakeComm> comm = CreatePooled<CFakeComm>();
    comm->direction = c.direction;
    comm->directionResult = c.directionResult;
    if (c.traits) {
      CQKPtr<CCommunicationTraits> traits = CreateCommunicationTraits(16, nullptr);
      traits->SetValue(c.value);
      comm->SetContext(traits.Get());
    }
    // Starting from the opposite of the expected answer makes a call that leaves `ok` alone fail
    // the row.
    bool ok = !c.ok;
    EXPECT_EQ(CanUseOutgoingCommunication(comm.Get(), c.check, &ok), S_OK);
    EXPECT_EQ(ok, c.ok);
  }
  bool ok = true;
  EXPECT_EQ(CanUseOutgoingCommunication(nullptr, false, &ok), S_OK);
  EXPECT_FALSE(ok);
}

TEST_F(TuningRules, ForwardingReachesTheManagersReplenish) {
  bool needMore = false;
  manager->replenishNeedMore = true;
  EXPECT_EQ(ForwardToCommunicationManager(owner.Get(), &needMore), S_OK);
  EXPECT_TRUE(needMore);
  // `needMore` is still true from the first call, so the final check shows that it is cleared even
  // when there is no manager to ask.
  owner->communicationManager = nullptr;
  EXPECT_EQ(ForwardToCommunicationManager(owner.Get(), &needMore), E_UNEXPECTED);
  EXPECT_FALSE(needMore);
}

// Puts one extreme value into one parameter at a time and runs the rules over windows and held
// counts up to the uint32 limit. Ranges are checked instead of exact answers; the calls whose
// results are dropped only have to return.
TEST_F(TuningRules, HostileValuesGiveBoundedAnswers) {
  const int64_t values[] = {-2147483648LL, -1, 0, 1, 100, 101, 2147483647LL};
  const char* keys[] = {"MaxPeerCapability_Usable", "MinPeerCapability_Usable", "ExtraPeerCapability_Usable",
                        "TotalPeerCapability", "EntryServerLimit_PackagePercent_High",
                        "EntryServerLimit_PackagePercent_Low", "PackagePercent_GetSeedFromServer",
                        "PackagePercent_Miss", "PackagePercent_Absent", "ExpectSegCount", "ExpectSegCount_LeastSeed"};
  const uint32_t windows[] = {0, 1, 1000, 0xFFFFFFFFu};
  for (const char* key : keys) {
    for (int64_t v : values) {
      // Resetting for each value keeps the other parameters at their defaults, so a failure points
      // to one key.
      ResetKernParametersForTest();
      ASSERT_TRUE(SetKernParameterForTest(key, v)) << key;
      for (uint32_t w : windows) {
        for (uint32_t h : {0u, 1u, w / 2, w, 0xFFFFFFFFu}) {
          samples->window = w;
          samples->held = h;
          // For the held counts used here the remainder is 0, 1, 3 or 6, which reaches all three
          // branches of ExpectedSegmentCount at the default minimum of 5.
          manager->unused = h % 7;
          const uint32_t usable = UsablePeerCapability(owner.Get(), false);
          EXPECT_LE(usable, 0x7FFFFFFFu);
          EXPECT_LE(SparePeerCapability(owner.Get()), 0x7FFFFFFFu);
          const int32_t type = ComputeServiceType(owner.Get());
          EXPECT_TRUE(type >= 0 && type <= 3);
          bool ask = false;
          ShouldGetSeedFromServer(owner.Get(), &ask);
          const int32_t verdict = ClassifyMissingPackage(owner.Get(), nullptr, false);
          EXPECT_TRUE(verdict >= 0 && verdict <= 2);
          ExpectedSegmentCount(owner.Get(), false, false);
        }
      }
    }
  }
}
