/*
 * Checks what a sample manager stores and reports apart from handing out work: how window, start
 * id and lead are rounded to blocks, how packages and headers are kept, found and removed, and
 * which ranges, lists and existence follow from them. A test sets the window, restarts the manager
 * at a start id, stores objects and reads the state back through the interface. The order matters,
 * because rounding uses the block size and the views ahead of the start id depend on the restart.
 * With start 1000 and block 10, ids below 1000 count as behind and 1000 to 1009 form the current
 * block.
 */
#include "shared/isamplemanager2.h"
#include "shared/pooled.h"
#include "tessory/common/objectlist.h"
#include "tessory/tessory.h"
#include "tessory/tests/samplemanager_fixture.h"

namespace smtest {
namespace {

TEST(SampleManager, DefaultsThroughTheFactory) {
  CQKPtr<ISampleManager> mgr;
  ASSERT_EQ(CQKPtr<ITessory>(CreatePooled<CTessory>())->CreateSampleManager(mgr.Put()), S_OK);
  // Preset to 1, so the zeros checked below must have been written by the manager.
  uint32_t size = 1, block = 1, lead = 1;
  EXPECT_EQ(mgr->GetWindow(&size, &block), S_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(block, 0u);
  // Each output is optional, so a call that asks for nothing still succeeds.
  EXPECT_EQ(mgr->GetWindow(nullptr, nullptr), S_OK);
  EXPECT_EQ(mgr->GetOccupyLead(&lead), S_OK);
  EXPECT_EQ(lead, 0u);
  EXPECT_EQ(Range(mgr.Get()).first, kNone);
  EXPECT_EQ(Range(mgr.Get()).count, 0u);
  CQKPtr<IMediaHeader> h;
  EXPECT_EQ(mgr->GetCurrentHeader(h.Put()), E_FAIL);
}

// One case of a rounding table: the value passed in, the block size in force and the value
// expected back.
struct Rounding {
  uint32_t value, block, want;
};

TEST(SampleManager, WindowRounding) {
  // Sizes round up to a whole number of blocks. A block of 0 gives kNone, and kNone stays as it
  // is. Rounding 0xFFFFFFFE up to a multiple of 16 would give 2^32, which does not fit, so it
  // becomes kNone too; 0xFFFFFFF0 is already a multiple and is kept.
  const Rounding cases[] = {
      {95, 10, 100},
      {100, 10, 100},
      {0, 10, 0},
      {95, 0, kNone},
      {kNone, 10, kNone},
      {1, 1, 1},
      {0xFFFFFFFEu, 16, kNone},
      {0xFFFFFFF0u, 16, 0xFFFFFFF0u},
  };
  for (const Rounding& c : cases) {
    CQKPtr<ISampleManager> mgr;
    ASSERT_EQ(CreateSampleManager(mgr.Put()), S_OK);
    EXPECT_EQ(mgr->SetWindow(c.value, c.block), S_OK);
    uint32_t size = 0, block = 0;
    mgr->GetWindow(&size, &block);
    EXPECT_EQ(size, c.want) << c.value << "/" << c.block;
    EXPECT_EQ(block, c.block);
  }
}

TEST(SampleManager, RestartRounding) {
  // Start ids also round up, so 1005 becomes 1010. The last value is 4294967291, whose next
  // multiple of 10 is 4294967300; that is past the highest 32-bit number, so there is no start id.
  const Rounding cases[] = {
      {1005, 10, 1010}, {1000, 10, 1000}, {0, 10, 0}, {kNone, 10, kNone}, {1005, 0, kNone}, {0xFFFFFFFBu, 10, kNone},
  };
  for (const Rounding& c : cases) {
    auto mgr = NewManager(100, c.block);
    EXPECT_EQ(mgr->Restart(c.value, 7), S_OK);
    EXPECT_EQ(Range(mgr.Get()).first, c.want) << c.value << "/" << c.block;
  }
}

TEST(SampleManager, OccupyLeadRounding) {
  // Unlike window and start id, the lead rounds down: 25 becomes 20 and 9 becomes 0. Without a
  // block size it is kNone.
  const Rounding cases[] = {{25, 10, 20}, {9, 10, 0}, {kNone, 10, kNone}, {25, 0, kNone}};
  for (const Rounding& c : cases) {
    auto mgr = NewManager(100, c.block);
    EXPECT_EQ(mgr->SetOccupyLead(c.value), S_OK);
    uint32_t lead = 0;
    mgr->GetOccupyLead(&lead);
    EXPECT_EQ(lead, c.want) << c.value << "/" << c.block;
  }
}

TEST_F(SampleManagerTest, DuplicatesAreKeptOnce) {
  m->Restart(1000, 1);
  auto first = Hdr(1);
  EXPECT_EQ(m->AddHeader(first.Get()), S_OK);
  EXPECT_EQ(m->AddHeader(Hdr(1).Get()), S_FALSE);
  CQKPtr<IMediaHeader> got;
  EXPECT_EQ(m->GetHeader(1, got.Put()), S_OK);
  // Comparing pointers shows that the first object stayed and the second was not put in its place.
  EXPECT_EQ(got.Get(), first.Get());
  EXPECT_EQ(m->GetHeader(2, got.Put()), E_FAIL);
  Add(1000);
  // The id alone decides: a package with another header is still a duplicate.
  EXPECT_EQ(m->AddPackage(Pkg(1000, 2).Get()), S_FALSE);
  EXPECT_EQ(m->AddPackage(nullptr), E_INVALIDARG);
  EXPECT_EQ(m->AddHeader(nullptr), E_INVALIDARG);
}

TEST_F(SampleManagerTest, StoredObjectsAreReleasedByClear) {
  m->Restart(1000, 1);
  auto p = Pkg(1000, 1);
  auto h = Hdr(1);
  m->AddPackage(p.Get());
  m->AddHeader(h.Get());
  // AddRef returns the new count, which makes it a probe for the number of owners. Each probe is
  // undone by a Release, or the later counts would be one too high.
  EXPECT_EQ(p->AddRef(), 3u);  // test, manager and this probe
  p->Release();
  m->SetOccupyLead(30);
  EXPECT_EQ(m->Clear(), S_OK);
  // Only the test's reference and the probe are left, so the manager has given up its own.
  EXPECT_EQ(p->AddRef(), 2u);
  p->Release();
  EXPECT_EQ(h->AddRef(), 2u);
  h->Release();
  EXPECT_EQ(Range(m.Get()).first, kNone);
  uint32_t size = 0, block = 0, lead = 1;
  m->GetWindow(&size, &block);
  m->GetOccupyLead(&lead);
  // Clear drops the contents, the start id and the lead, but the window and block settings stay.
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(block, 10u);
  EXPECT_EQ(lead, 0u);
  EXPECT_TRUE(StoredIds(m.Get()).empty());
}

TEST_F(SampleManagerTest, AddListsSkipOtherEntries) {
  CQKPtr<IObjectList> list;
  ASSERT_EQ(CreateObjectList(list.Put()), S_OK);
  // The list mixes headers, a package and a null entry, and names header 2 twice.
  list->Add(Hdr(2).Get());
  list->Add(Pkg(1000, 2).Get());
  list->Add(nullptr);
  list->Add(Hdr(1).Get());
  list->Add(Hdr(2).Get());
  m->Restart(1000, 1);
  // Entries of another kind, the null and the repeated header do not turn the result into a
  // failure.
  EXPECT_EQ(m->AddHeaders(list.Get()), S_OK);
  EXPECT_EQ(HeldHeaders(m.Get()), (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(StoredIds(m.Get()).empty());
  EXPECT_EQ(m->AddPackages(list.Get()), S_OK);
  EXPECT_EQ(StoredIds(m.Get()), (std::vector<uint32_t>{1000}));
  // Header 2 is now named by a stored package: its clock stopped.
  EXPECT_EQ(UnreferencedHeaders(m.Get()), (std::vector<uint32_t>{1}));
  EXPECT_EQ(m->AddHeaders(nullptr), E_INVALIDARG);
}

TEST_F(SampleManagerTest, RemovingAPackageMakesItsIdMissingAgain) {
  // Removal is offered under an identity of its own.
  CQKPtr<ISampleManager2> removal = m.Query<ISampleManager2>();
  ASSERT_TRUE(removal);
  m->Restart(1000, 1);
  m->AddHeader(Hdr(1).Get());
  // Kept by the test, because removal goes by the object itself and not only by its id.
  auto held = Pkg(1001, 1);
  Add(1000);
  EXPECT_EQ(m->AddPackage(held.Get()), S_OK);
  // Another object of the same id is not the one stored.
  EXPECT_EQ(removal->RemovePackage(Pkg(1001, 1).Get()), S_FALSE);
  EXPECT_EQ(removal->RemovePackage(held.Get()), S_OK);
  // Removing it again finds nothing and changes nothing, which is reported as S_FALSE rather than
  // an error.
  EXPECT_EQ(removal->RemovePackage(held.Get()), S_FALSE);
  EXPECT_EQ(removal->RemovePackage(nullptr), E_INVALIDARG);
  EXPECT_EQ(StoredIds(m.Get()), (std::vector<uint32_t>{1000}));
  EXPECT_EQ(held->AddRef(), 2u);  // the manager let go of it
  held->Release();
  // The id can be stored again; removing the last package of a header
  // starts its clock.
  EXPECT_EQ(m->AddPackage(Pkg(1001, 1).Get()), S_OK);
  CQKPtr<IMediaPackage> p;
  ASSERT_EQ(m->GetPackage(1000, p.Put()), S_OK);
  EXPECT_EQ(removal->RemovePackage(p.Get()), S_OK);
  ASSERT_EQ(m->GetPackage(1001, p.Put()), S_OK);
  // Package 1001 still names header 1 after 1000 has gone, so the header is not listed yet.
  EXPECT_TRUE(UnreferencedHeaders(m.Get()).empty());
  EXPECT_EQ(removal->RemovePackage(p.Get()), S_OK);
  EXPECT_EQ(UnreferencedHeaders(m.Get()), (std::vector<uint32_t>{1}));
}

TEST_F(SampleManagerTest, FindPackageBothWays) {
  CQKPtr<IMediaPackage> p;
  // Nothing is stored yet, so even the search for a neighbour fails.
  EXPECT_EQ(m->FindPackage(5, true, p.Put()), E_FAIL);
  m->Restart(1000, 1);
  for (uint32_t id : {1000u, 1005u, 1010u}) Add(id);
  struct Case {
    uint32_t id;
    bool following;
    HRESULT hr;
    uint32_t found;
  };
  // S_OK means the id itself was found, S_FALSE that the nearest one in the wanted direction was
  // returned, E_FAIL that there is none. With 1000, 1005 and 1010 stored, 1006 leads to 1010 going
  // up and to 1005 going down.
  const Case cases[] = {
      {1005, true, S_OK, 1005},     {1005, false, S_OK, 1005},     {1006, true, S_FALSE, 1010},
      {1006, false, S_FALSE, 1005}, {999, true, S_FALSE, 1000},    {1011, false, S_FALSE, 1010},
      {1011, true, E_FAIL, 0},      {999, false, E_FAIL, 0},       {0, false, E_FAIL, 0},
      {kNone, true, E_FAIL, 0},     {kNone, false, S_FALSE, 1010},
  };
  for (const Case& c : cases) {
    CQKPtr<IMediaPackage> got;
    EXPECT_EQ(m->FindPackage(c.id, c.following, got.Put()), c.hr) << c.id << " " << c.following;
    if (c.hr < 0) {
      // A failed search must leave the output pointer empty.
      EXPECT_FALSE(got);
      continue;
    }
    uint32_t id = 0;
    got->GetPackageId(&id);
    EXPECT_EQ(id, c.found) << c.id << " " << c.following;
  }
}

TEST_F(SampleManagerTest, RangeCases) {
  m->Restart(1000, 1);
  EXPECT_EQ(Range(m.Get()).first, 1000u);
  EXPECT_EQ(Range(m.Get()).count, 0u);
  Add(1000);
  EXPECT_EQ(Range(m.Get()).count, 0u);  // the highest id is the start id itself
  AddRun(1001, 1004);
  EXPECT_EQ(Range(m.Get()).first, 1000u);
  // The count runs to the end of the block that holds the highest id: 1004 lies in 1000 to 1009,
  // so it is 10.
  EXPECT_EQ(Range(m.Get()).count, 10u);
  Add(1010);
  // 1010 opens the next block, so the end moves to 1020 although 1005 to 1009 are not stored.
  EXPECT_EQ(Range(m.Get()).count, 20u);
  Add(999);  // behind the start id: no effect on the range
  EXPECT_EQ(Range(m.Get()).count, 20u);
  EXPECT_EQ(m->GetRange(nullptr), E_INVALIDARG);
}

TEST_F(SampleManagerTest, PackageInfo) {
  EXPECT_TRUE(PackageInfo(m.Get(), true) == (Info{kNone, kNone, 0}));
  m->Restart(1000, 1);
  AddRun(1000, 1004);
  Add(1012);
  EXPECT_TRUE(PackageInfo(m.Get(), false) == (Info{1000, 1012, 6}));
  // Each Advance moves the start id by one block, here from 1000 to 1010, which leaves only 1012
  // ahead.
  ASSERT_EQ(m->Advance(), S_OK);
  EXPECT_TRUE(PackageInfo(m.Get(), false) == (Info{1012, 1012, 1}));
  EXPECT_TRUE(PackageInfo(m.Get(), true) == (Info{1000, 1012, 6}));
  ASSERT_EQ(m->Advance(), S_OK);
  // Everything lies behind the start id 1020 now.
  EXPECT_TRUE(PackageInfo(m.Get(), false) == (Info{kNone, kNone, 0}));
  // The last id is looked for ahead of the start id only, so it is kNone here, while the first id
  // and the count still include packages behind.
  EXPECT_TRUE(PackageInfo(m.Get(), true) == (Info{1000, kNone, 6}));
  EXPECT_EQ(m->GetPackageInfo(true, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(SampleManagerTest, CurrentHeaderFollowsTheFirstPackageAhead) {
  m->Restart(1000, 7);
  CQKPtr<IMediaHeader> h;
  // Restart named header 7, but the manager does not hold it yet.
  EXPECT_EQ(m->GetCurrentHeader(h.Put()), E_FAIL);
  m->AddHeader(Hdr(7).Get());
  m->AddHeader(Hdr(8).Get());
  uint32_t id = 0;
  // With no package ahead, the header id given to Restart decides.
  ASSERT_EQ(m->GetCurrentHeader(h.Put()), S_OK);
  h->GetHeaderId(&id);
  EXPECT_EQ(id, 7u);
  Add(999, 7);  // behind: not looked at
  // The first package ahead need not sit at the start id itself; 1003 is enough to switch to
  // header 8.
  Add(1003, 8);
  ASSERT_EQ(m->GetCurrentHeader(h.Put()), S_OK);
  h->GetHeaderId(&id);
  EXPECT_EQ(id, 8u);
  Add(1001, 9);  // header 9 is not held
  // 1001 is now the first package ahead. There is no falling back to header 8, although it is held
  // and named by 1003.
  EXPECT_EQ(m->GetCurrentHeader(h.Put()), E_FAIL);
}

TEST_F(SampleManagerTest, CurrentPackagesAndRuns) {
  m->Restart(1000, 1);
  for (uint32_t id : {999u, 1000u, 1003u, 1009u, 1010u}) Add(id);
  CQKPtr<IObjectList> list;
  ASSERT_EQ(m->GetCurrentPackages(list.Put()), S_OK);
  // Only the current block counts: 999 lies before it and 1010 after it.
  EXPECT_EQ(PackageIds(list.Get()), (std::vector<uint32_t>{1000, 1003, 1009}));
  const struct {
    IdRange run;
    std::vector<uint32_t> want;
  } cases[] = {
      {{999, 2}, {999, 1000}},
      {{1001, 0}, {}},
      {{1004, 0xFFFFFFFFu}, {1009, 1010}},  // the end lies past 2^32
      {{0, 1000}, {999}},
  };
  for (const auto& c : cases) {
    // For {1004, 0xFFFFFFFF} a 32-bit sum of first and count would wrap to 1003, below the first
    // id, and nothing would be found. The expected 1009 and 1010 need an end computed without that
    // wrap.
    ASSERT_EQ(m->GetPackages(&c.run, list.Put()), S_OK);
    EXPECT_EQ(PackageIds(list.Get()), c.want) << c.run.first << "+" << c.run.count;
  }
}

TEST_F(SampleManagerTest, ExistenceOfTheHoldings) {
  m->Restart(1000, 1);
  m->AddHeader(Hdr(3).Get());
  m->AddHeader(Hdr(1).Get());
  for (uint32_t id : {995u, 1000u, 1001u, 1002u, 1015u}) Add(id);
  CQKPtr<ISampleExistence> e;
  ASSERT_EQ(m->GetExistence(e.Put()), S_OK);
  IdRange w{};
  e->GetWindow(&w);
  // The window is the manager's range: it begins at the start id, so the stored 995 is left out,
  // and ends with the block of 1015.
  EXPECT_EQ(w.first, 1000u);
  EXPECT_EQ(w.count, 20u);
  IdRange run{};
  ASSERT_EQ(e->GetFirstRun(&run), S_OK);
  EXPECT_EQ(run.first, 1000u);
  EXPECT_EQ(run.count, 3u);
  // The same variable is input and output, so the call has to finish reading the previous run
  // before it writes the next.
  ASSERT_EQ(e->GetNextRun(&run, &run), S_OK);
  EXPECT_EQ(run.first, 1015u);
  EXPECT_EQ(run.count, 1u);
  EXPECT_EQ(HeldHeaders(m.Get()), (std::vector<uint32_t>{1, 3}));
}

// An unbounded window (size 0xFFFFFFFF) never slides, so stored ids can lie
// anywhere ahead; the existence built from them stays within the cap.
TEST(SampleManager, ExistenceOfAnUnboundedWindowIsCapped) {
  CQKPtr<ISampleManager> mgr;
  ASSERT_EQ(CreateSampleManager(mgr.Put()), S_OK);
  mgr->SetWindow(0xFFFFFFFFu, 10);
  mgr->Restart(1000, 1);
  mgr->AddPackage(Pkg(1000, 1).Get());
  mgr->AddPackage(Pkg(0xF0000000u, 1).Get());
  EXPECT_EQ(Range(mgr.Get()).first, 1000u);
  // 0xF0000000 is a multiple of 10, so its block ends at 0xF000000A. The range itself is not
  // capped; only the existence made from it is.
  EXPECT_EQ(Range(mgr.Get()).count, 0xF000000Au - 1000u);
  CQKPtr<ISampleExistence> e;
  ASSERT_EQ(mgr->GetExistence(e.Put()), S_OK);
  IdRange w{};
  e->GetWindow(&w);
  EXPECT_EQ(w.first, 1000u);
  EXPECT_EQ(w.count, ISampleExistence::kMaxWindowCount);
  bool has = false;
  // The cap cuts the far end, so the package at the start id is still reported.
  EXPECT_EQ(e->HasPackage(1000, &has), S_OK);
  EXPECT_TRUE(has);
}

TEST_F(SampleManagerTest, ReleasingWhatIsNotOccupied) {
  // Covers each id except the highest, on a manager that was never restarted and has nothing out;
  // giving back such ids still succeeds.
  const IdRange run{0, 0xFFFFFFFFu};
  EXPECT_EQ(m->ReleasePackages(&run), S_OK);
  EXPECT_EQ(m->ReleaseHeader(4), S_OK);
  EXPECT_EQ(m->ReleaseOccupied(nullptr), E_INVALIDARG);
  // Preset to 1, so the zeros must come from the call.
  uint32_t h = 1, p = 1;
  EXPECT_EQ(m->GetOccupiedCounts(true, &h, &p), S_OK);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(p, 0u);
}

}  // namespace
}  // namespace smtest
