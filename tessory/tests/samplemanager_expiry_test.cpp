#include <random>

#include "tessory/tests/samplemanager_fixture.h"

namespace smtest {
namespace {

using platform::testclock::Advance;
using platform::testclock::SetTick;

TEST_F(SampleManagerTest, SlideThresholdOnePackageEitherSide) {
  m->Restart(1000, 1);
  Add(1249);
  EXPECT_EQ(Range(m.Get()).first, 1000u);
  auto other = NewManager();
  other->Restart(1000, 1);
  other->AddPackage(Pkg(1250, 1).Get());
  EXPECT_EQ(Range(other.Get()).first, 1010u);
}

TEST_F(SampleManagerTest, FarIdSlidesAtOnce) {
  m->Restart(1000, 1);
  Add(1000);
  Add(0xF0000000u);
  const uint32_t start = Range(m.Get()).first;
  // The first block start s with 0xF0000000 < s + 250.
  EXPECT_EQ(start % 10, 0u);
  EXPECT_GT(uint64_t{start} + 250, 0xF0000000u);
  EXPECT_LE(uint64_t{start} - 10 + 250, 0xF0000000u);
  EXPECT_EQ(StoredIds(m.Get()), (std::vector<uint32_t>{1000, 0xF0000000u}));
}

// With a window of 0 the slide passes the highest id; at the top of the id
// space the start id stops at the last block start, and Advance says so.
TEST_F(SampleManagerTest, SlideAndAdvanceStopAtTheTop) {
  m = NewManager(0, 10);
  m->Restart(1000, 1);
  Add(0xFFFFFFFEu);
  EXPECT_EQ(Range(m.Get()).first, 4294967290u);
  EXPECT_EQ(m->Advance(), E_UNEXPECTED);
  EXPECT_EQ(Range(m.Get()).first, 4294967290u);
  auto unset = NewManager();
  EXPECT_EQ(unset->Advance(), E_UNEXPECTED);
  EXPECT_EQ(Range(unset.Get()).first, kNone);
}

// The slide straight to the target block leaves the same state as the
// stepwise rule (one block and one sweep per step, at the same tick), which
// is what Advance does one step at a time.
TEST(SampleManagerSlide, SameAsStepwise) {
  struct Spans {
    uint32_t header, package;
  };
  for (const Spans spans : {Spans{5000, 3000}, Spans{0, 0}, Spans{5000, 0}, Spans{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    platform::testclock::Freeze();
    SetTick(0x20000000u);
    CQKPtr<ISampleManager> a = NewManager(), b = NewManager();
    for (ISampleManager* m : {a.Get(), b.Get()}) {
      m->SetExpiry(spans.header, spans.package);
      m->Restart(1000, 1);
      for (uint32_t h : {1u, 2u, 3u, 9u}) m->AddHeader(Hdr(h).Get());
      for (uint32_t id = 1000; id < 1035; ++id) m->AddPackage(Pkg(id, id < 1015 ? 1 : 2).Get());
    }
    for (ISampleManager* m : {a.Get(), b.Get()}) {
      m->Advance();
      m->Advance();
    }
    Advance(2000);
    for (ISampleManager* m : {a.Get(), b.Get()}) {
      for (uint32_t id = 1040; id < 1046; ++id) m->AddPackage(Pkg(id, 3).Get());
    }
    Advance(1500);
    const uint32_t far = 1000 + 5000;
    ASSERT_EQ(a->AddPackage(Pkg(far, 4).Get()), S_OK);
    const uint32_t target = Range(a.Get()).first;
    while (Range(b.Get()).first < target) ASSERT_EQ(b->Advance(), S_OK);
    ASSERT_EQ(b->AddPackage(Pkg(far, 4).Get()), S_OK);
    ExpectSame(Take(a.Get()), Take(b.Get()));
    for (uint32_t step : {2999u, 1u, 2000u, 3000u}) {
      Advance(step);
      a->Advance();
      b->Advance();
      ExpectSame(Take(a.Get()), Take(b.Get()));
    }
  }
}

TEST_F(SampleManagerTest, HeaderWithoutPackagesExpires) {
  m->SetExpiry(5000, 3000);
  m->Restart(1000, 1);
  m->AddHeader(Hdr(1).Get());
  EXPECT_EQ(UnreferencedHeaders(m.Get()), (std::vector<uint32_t>{1}));
  Advance(4999);
  m->Advance();
  EXPECT_EQ(HeldHeaders(m.Get()), (std::vector<uint32_t>{1}));
  Advance(1);
  m->Advance();
  EXPECT_TRUE(HeldHeaders(m.Get()).empty());
}

TEST_F(SampleManagerTest, HeaderClockStopsWhileReferenced) {
  m->SetExpiry(5000, 3000);
  m->Restart(1000, 1);
  m->AddHeader(Hdr(1).Get());
  Add(1000, 1);
  EXPECT_TRUE(UnreferencedHeaders(m.Get()).empty());
  Advance(100000);
  m->Advance();  // start 1010: package 1000 falls behind, its clock starts
  EXPECT_EQ(HeldHeaders(m.Get()), (std::vector<uint32_t>{1}));
  Advance(2999);
  m->Advance();
  EXPECT_EQ(StoredIds(m.Get()), (std::vector<uint32_t>{1000}));
  Advance(1);
  m->Advance();  // the package expires: the header's clock starts now
  EXPECT_TRUE(StoredIds(m.Get()).empty());
  EXPECT_EQ(UnreferencedHeaders(m.Get()), (std::vector<uint32_t>{1}));
  Advance(4999);
  m->Advance();
  EXPECT_EQ(HeldHeaders(m.Get()), (std::vector<uint32_t>{1}));
  Advance(1);
  m->Advance();
  EXPECT_TRUE(HeldHeaders(m.Get()).empty());
}

TEST_F(SampleManagerTest, HeaderStoredAfterItsPackagesStartsStopped) {
  m->SetExpiry(5000, 3000);
  m->Restart(1000, 1);
  Add(1000, 1);
  m->AddHeader(Hdr(1).Get());
  EXPECT_TRUE(UnreferencedHeaders(m.Get()).empty());
  Advance(100000);
  m->Advance();
  EXPECT_EQ(HeldHeaders(m.Get()), (std::vector<uint32_t>{1}));
}

// Restart drops every package, so no header is referenced any more: the
// stopped clocks start, and the headers expire in their time.
TEST_F(SampleManagerTest, RestartStartsStoppedHeaderClocks) {
  m->SetExpiry(5000, 3000);
  m->Restart(1000, 1);
  m->AddHeader(Hdr(1).Get());
  m->AddHeader(Hdr(2).Get());
  Add(1000, 1);
  Advance(3000);
  EXPECT_EQ(UnreferencedHeaders(m.Get()), (std::vector<uint32_t>{2}));
  m->Restart(2000, 1);
  EXPECT_EQ(UnreferencedHeaders(m.Get()), (std::vector<uint32_t>{1, 2}));
  Advance(2000);
  m->Advance();  // header 2 has run 5000 ms
  EXPECT_EQ(HeldHeaders(m.Get()), (std::vector<uint32_t>{1}));
  Advance(2999);
  m->Advance();
  EXPECT_EQ(HeldHeaders(m.Get()), (std::vector<uint32_t>{1}));
  Advance(1);
  m->Advance();
  EXPECT_TRUE(HeldHeaders(m.Get()).empty());
}

TEST_F(SampleManagerTest, PackageStoredBehindTakesTheClockAbove) {
  m->SetExpiry(0xFFFFFFFFu, 3000);
  m->Restart(1000, 1);
  Add(1000);
  m->Advance();  // package 1000's clock starts at t0
  Advance(2000);
  Add(995);   // takes 1000's clock
  Add(1002);  // behind too, nothing stored above it: its clock starts now
  Advance(1000);
  m->Advance();
  // 995 and 1000 expire together; 1002 took the tick it was stored at.
  EXPECT_EQ(StoredIds(m.Get()), (std::vector<uint32_t>{1002}));
  Advance(2000);
  m->Advance();
  EXPECT_TRUE(StoredIds(m.Get()).empty());
}

TEST_F(SampleManagerTest, ExpiryAcrossTheWrap) {
  m->SetExpiry(5000, 3000);
  SetTick(0xFFFFFFFFu - 1000);
  m->Restart(1000, 1);
  Add(1000, 1);
  m->AddHeader(Hdr(1).Get());
  m->Advance();  // package clock starts 1000 ms before the wrap
  Advance(2999);
  m->Advance();
  EXPECT_EQ(StoredIds(m.Get()), (std::vector<uint32_t>{1000}));
  Advance(1);
  m->Advance();
  EXPECT_TRUE(StoredIds(m.Get()).empty());
  EXPECT_EQ(HeldHeaders(m.Get()), (std::vector<uint32_t>{1}));
  Advance(4999);
  m->Advance();
  EXPECT_EQ(HeldHeaders(m.Get()), (std::vector<uint32_t>{1}));
  Advance(1);
  m->Advance();
  EXPECT_TRUE(HeldHeaders(m.Get()).empty());
}

// A clock started at the tick 0xFFFFFFFF still runs (that value would read
// as a stopped clock).
TEST_F(SampleManagerTest, ClockStartedAtTheLastTickRuns) {
  m->SetExpiry(5000, 3000);
  m->Restart(1000, 1);
  SetTick(0xFFFFFFFFu);
  m->AddHeader(Hdr(9).Get());
  EXPECT_EQ(UnreferencedHeaders(m.Get()), (std::vector<uint32_t>{9}));
  Advance(5000);
  m->Advance();
  EXPECT_TRUE(HeldHeaders(m.Get()).empty());
}

// After random stores, advances, restarts and clock moves: the start id is a
// block start, the slide condition holds, and a header's clock runs exactly
// while no stored package names it (its reference count is the number of
// stored packages naming it).
TEST(SampleManagerInvariants, AfterRandomOperations) {
  platform::testclock::Freeze();
  SetTick(0xFFFF0000u);  // the run crosses the wrap
  std::mt19937 rng(777);
  CQKPtr<ISampleManager> m = NewManager(100, 10);
  m->SetExpiry(4000, 2000);
  m->Restart(5000, 1);
  for (int i = 0; i < 3000; ++i) {
    const uint32_t start = Range(m.Get()).first;
    const uint32_t op = Draw(rng, 100);
    if (op < 55) {
      m->AddPackage(Pkg(start - 50 + Draw(rng, 400), 1 + Draw(rng, 6)).Get());
    } else if (op < 70) {
      m->AddHeader(Hdr(1 + Draw(rng, 7)).Get());
    } else if (op < 85) {
      m->Advance();
    } else if (op < 97) {
      Advance(Draw(rng, 1500));
    } else {
      m->Restart(start + Draw(rng, 50), 1);
    }
    const Snapshot s = Take(m.Get());
    ASSERT_EQ(s.range.first % 10, 0u);
    if (!s.stored.empty()) {
      ASSERT_LT(uint64_t{s.stored.back()}, uint64_t{s.range.first} + 250);
    }
    std::set<uint32_t> named;
    for (uint32_t id : s.stored) {
      CQKPtr<IMediaPackage> p;
      ASSERT_EQ(m->GetPackage(id, p.Put()), S_OK);
      uint32_t h = 0;
      p->GetHeaderId(&h);
      named.insert(h);
    }
    std::vector<uint32_t> unreferenced;
    for (uint32_t h : s.held) {
      if (named.count(h) == 0) unreferenced.push_back(h);
    }
    ASSERT_EQ(s.unreferenced, unreferenced) << "step " << i;
    ASSERT_EQ(s.infoAll.count, s.stored.size());
  }
}

}  // namespace
}  // namespace smtest
