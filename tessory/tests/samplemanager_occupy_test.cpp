/*
 * Checks how a sample manager shares out fetch work: given a peer's existence, Occupy returns the
 * header ids and whole package blocks that the peer has and the manager lacks, and counts them as
 * out until they are released. The fixture starts the manager at 1000 with a lead of 20, builds
 * peers and keeps the results; Read turns a result into plain vectors for comparison. Scenario
 * tests use real existence objects, while a scripted peer supplies malformed answers. A random run
 * checked against a model and a run with several threads show that no id is handed out twice while
 * it is out.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include "shared/pooled.h"
#include "tessory/occupiedsamples.h"
#include "tessory/tests/samplemanager_fixture.h"

namespace smtest {
namespace {

// A plain copy of a result. Runs are stored as pairs because vectors of pairs compare with ==.
struct Taken {
  std::vector<uint32_t> headers;
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // {first, count}
};

// Keeps the result's own order, since the tests also check that headers and runs come out in
// ascending order.
Taken Read(IOccupiedSamples* o) {
  Taken t;
  int32_t n = 0;
  EXPECT_EQ(o->GetHeaderCount(&n), S_OK);
  for (int32_t i = 0; i < n; ++i) {
    uint32_t id = 0;
    EXPECT_EQ(o->GetHeaderId(i, &id), S_OK);
    t.headers.push_back(id);
  }
  EXPECT_EQ(o->GetRunCount(&n), S_OK);
  for (int32_t i = 0; i < n; ++i) {
    IdRange r{};
    EXPECT_EQ(o->GetRun(i, &r), S_OK);
    t.runs.emplace_back(r.first, r.count);
  }
  return t;
}

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// A peer existence with any window, runs and header list, as a faulty or
// hostile implementation could report them.
class CHostileExistence : public ISampleExistence {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ISampleExistence>(this, iid, out);
  }
  HRESULT SetHeader(uint32_t, bool) override { return E_NOTIMPL; }
  HRESULT ClearHeaders() override { return E_NOTIMPL; }
  HRESULT HasHeader(uint32_t, bool*) override { return E_NOTIMPL; }
  HRESULT GetHeaderCount(int32_t* out) override {
    *out = headerCount;
    return S_OK;
  }
  // Fills the whole capacity but reports a count set separately, so the peer can claim more than
  // it was allowed to write: with headerCount 3 and headersWritten 4, three ids are written and
  // four reported.
  HRESULT GetHeaders(int32_t capacity, uint32_t* ids, int32_t* count) override {
    for (int32_t i = 0; i < capacity; ++i) ids[i] = 7;
    *count = headersWritten;
    return S_OK;
  }
  HRESULT SetWindow(const IdRange*) override { return E_NOTIMPL; }
  HRESULT GetWindow(IdRange* out) override {
    *out = window;
    return S_OK;
  }
  HRESULT SetPackage(uint32_t, bool) override { return E_NOTIMPL; }
  HRESULT SetPackages(const IdRange*, bool) override { return E_NOTIMPL; }
  HRESULT SetAllPackages(bool) override { return E_NOTIMPL; }
  HRESULT HasPackage(uint32_t, bool*) override { return E_NOTIMPL; }
  HRESULT HasPackages(const IdRange*, bool*) override { return E_NOTIMPL; }
  HRESULT GetFirstRun(IdRange* out) override { return Next(out); }
  // The previous run is ignored. The position depends only on the number of calls, so the script
  // may overlap, go backwards or never end.
  HRESULT GetNextRun(const IdRange*, IdRange* out) override { return Next(out); }

  IdRange window{1000, 100};
  std::vector<IdRange> runs{{1000, 100}};
  // When set, the last run is returned again for each call after the script is used up, so the
  // enumeration never reports an end.
  bool repeatLast = false;
  // The count announced first; headersWritten is the count claimed after the ids were written. The
  // two need not agree.
  int32_t headerCount = 0;
  int32_t headersWritten = 0;
  // Counts the first and next calls together, which lets a test bound how long a caller keeps
  // asking.
  int calls = 0;

 private:
  // Plays the script one run per call. E_FAIL marks the end of the runs, and with repeatLast set
  // and at least one run it is never reached.
  HRESULT Next(IdRange* out) {
    const size_t i = static_cast<size_t>(calls++);
    if (i < runs.size()) {
      *out = runs[i];
    } else if (repeatLast && !runs.empty()) {
      *out = runs.back();
    } else {
      return E_FAIL;
    }
    return S_OK;
  }
};

// Block 10, window 100, start 1000, lead 20 (the manager of the fixture).
class SampleManagerOccupy : public SampleManagerTest {
 protected:
  void SetUp() override {
    SampleManagerTest::SetUp();
    // With start 1000 and lead 20, the first block on offer is 1020. The tests below that restart
    // with another header set the lead again afterwards.
    m->Restart(1000, 1);
    m->SetOccupyLead(20);
  }
  // A peer with window {first, count}, every id present but `missing`.
  static CQKPtr<ISampleExistence> Peer(uint32_t first, uint32_t count, std::vector<uint32_t> missing = {},
                                       std::vector<uint32_t> headers = {}) {
    CQKPtr<ISampleExistence> p;
    EXPECT_EQ(CreateSampleExistence(p.Put()), S_OK);
    const IdRange w{first, count};
    // The window comes first, as the presence marks refer to ids inside it.
    EXPECT_EQ(p->SetWindow(&w), S_OK);
    // Everything is marked present and then the exceptions are cleared; in the opposite order this
    // call would mark the exceptions present again.
    p->SetAllPackages(true);
    for (uint32_t id : missing) p->SetPackage(id, false);
    for (uint32_t id : headers) p->SetHeader(id, true);
    return p;
  }
  HRESULT Occupy(ISampleExistence* peer, uint32_t min, uint32_t max, Taken* t = nullptr) {
    CQKPtr<IOccupiedSamples> o;
    const HRESULT hr = m->Occupy(peer, min, max, o.Put());
    // A result object must exist exactly when the call succeeded.
    EXPECT_EQ(hr >= 0, static_cast<bool>(o));
    // After a failure the caller's Taken keeps its old content, so a test that expects an empty
    // one has to pass a fresh one.
    if (o && t != nullptr) *t = Read(o.Get());
    if (o) kept.push_back(o);
    return hr;
  }
  // Returns {headers, packages}. Packages are counted as single ids, so three blocks of 10 show as
  // 30.
  std::pair<uint32_t, uint32_t> Counts() {
    uint32_t h = 0, p = 0;
    EXPECT_EQ(m->GetOccupiedCounts(true, &h, &p), S_OK);
    return {h, p};
  }
  std::vector<CQKPtr<IOccupiedSamples>> kept;
};

TEST_F(SampleManagerOccupy, TwoCallsTakeConsecutiveBlocksFromTheLead) {
  auto peer = Peer(1000, 100);
  Taken t;
  ASSERT_EQ(Occupy(peer.Get(), 1, 3, &t), S_OK);
  EXPECT_TRUE(t.headers.empty());
  // The limits count blocks, not ids: a maximum of 3 gives 30 ids, beginning at 1000 + 20.
  EXPECT_EQ(t.runs, (Runs{{1020, 10}, {1030, 10}, {1040, 10}}));
  ASSERT_EQ(Occupy(peer.Get(), 1, 3, &t), S_OK);
  // The first three blocks are still out, so the search goes on behind them at 1050.
  EXPECT_EQ(t.runs, (Runs{{1050, 10}, {1060, 10}, {1070, 10}}));
  EXPECT_EQ(Counts(), std::make_pair(0u, 60u));
  // Occupied ids count toward the range's end.
  EXPECT_EQ(Range(m.Get()).count, 80u);
}

// Which windows are refused (too far: E_INVALIDARG) and which hold nothing
// beyond the lead (E_FAIL); neither records anything.
TEST_F(SampleManagerOccupy, WindowsAndTheirResults) {
  // Only blocks that lie wholly inside the window count. {1003, 40} covers 1003 to 1042, which
  // leaves 1010, 1020 and 1030, and the lead then rules out 1010. S is the start id 1000, W the
  // window 100 and L the lead 20.
  const struct {
    IdRange window;
    HRESULT hr;
    Runs runs;
  } cases[] = {
      {{1000, 25}, E_FAIL, {}},               // last whole block ends at 1020 = S + L
      {{1000, 30}, S_OK, {{1020, 10}}},       //
      {{1003, 40}, S_OK, {{1020, 10}, {1030, 10}}},
      {{1201, 100}, E_INVALIDARG, {}},        // more than two windows ahead
      {{1200, 100}, E_INVALIDARG, {}},        // near, but its first block is past S + W
      {{1100, 100}, S_OK, {{1100, 10}, {1110, 10}, {1120, 10}}},
      {{1101, 50}, E_INVALIDARG, {}},         // first block 1110 > S + W
      {{799, 300}, E_INVALIDARG, {}},         // more than two windows behind
      {{800, 10}, E_INVALIDARG, {}},          // near, but it ends and starts too far behind
      {{800, 215}, E_FAIL, {}},               // reaches 1010 only
      {{800, 240}, S_OK, {{1020, 10}, {1030, 10}}},
      {{1000, 0}, E_FAIL, {}},
      {{0xFFFFFFFFu, 0}, E_INVALIDARG, {}},
  };
  for (const auto& c : cases) {
    // Each case gets a new manager; otherwise blocks taken by one case would be out for the next.
    SetUp();
    Taken t;
    EXPECT_EQ(Occupy(Peer(c.window.first, c.window.count).Get(), 1, 3, &t), c.hr)
        << c.window.first << "+" << c.window.count;
    EXPECT_EQ(t.runs, c.runs) << c.window.first << "+" << c.window.count;
    if (c.hr < 0) {
      EXPECT_EQ(Counts(), std::make_pair(0u, 0u));
    }
  }
}

TEST_F(SampleManagerOccupy, RefusedArguments) {
  auto peer = Peer(1000, 100);
  CQKPtr<IOccupiedSamples> o;
  // A minimum above the maximum is refused even with a good peer.
  EXPECT_EQ(m->Occupy(peer.Get(), 2, 1, o.Put()), E_INVALIDARG);
  EXPECT_EQ(m->Occupy(nullptr, 1, 1, o.Put()), E_INVALIDARG);
  EXPECT_EQ(m->Occupy(peer.Get(), 1, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(m->OccupyOne(nullptr, o.Put()), E_INVALIDARG);
  EXPECT_FALSE(o);
  // max 0: nothing taken, nothing recorded, but still only from a near peer.
  Taken t;
  // A maximum of 0 with a minimum of 0 succeeds with an empty result object, which is different
  // from finding nothing.
  EXPECT_EQ(Occupy(peer.Get(), 0, 0, &t), S_OK);
  EXPECT_TRUE(t.headers.empty() && t.runs.empty());
  EXPECT_EQ(Occupy(Peer(1300, 10).Get(), 0, 0), E_INVALIDARG);
  EXPECT_EQ(Counts(), std::make_pair(0u, 0u));
}

TEST_F(SampleManagerOccupy, ABlockThePeerLacksIsNeverTaken) {
  // One absent id rules out its whole block: 1025 rules out 1020, and 1069 rules out 1060.
  auto peer = Peer(1000, 100, {1025, 1069});
  std::vector<uint32_t> firsts;
  // Of the eight blocks from 1020 to 1090 six can be taken. At two per call they are gone after
  // three calls, the fourth fails, and the limit of 20 only keeps a faulty manager from looping
  // on.
  for (int i = 0; i < 20; ++i) {
    Taken t;
    const HRESULT hr = Occupy(peer.Get(), 1, 2, &t);
    if (hr < 0) {
      EXPECT_EQ(hr, E_FAIL);
      break;
    }
    for (auto& [first, count] : t.runs) firsts.push_back(first);
  }
  EXPECT_EQ(firsts, (std::vector<uint32_t>{1030, 1040, 1050, 1070, 1080, 1090}));
}

TEST_F(SampleManagerOccupy, BlocksHeldHereAreSkippedAndPartlyHeldOnesTakenWhole) {
  AddRun(1020, 1029);  // held in full
  AddRun(1033, 1035);  // held in part
  Taken t;
  ASSERT_EQ(Occupy(Peer(1000, 100).Get(), 1, 2, &t), S_OK);
  // Block 1030 lacks seven of its ids, so it is handed out as a full run, including the three ids
  // already stored.
  EXPECT_EQ(t.runs, (Runs{{1030, 10}, {1040, 10}}));
}

// A block one of whose ids another fetch still has is not taken (its other
// ids were given back piecemeal); once all of it is back it is offered.
TEST_F(SampleManagerOccupy, APartlyOccupiedBlockIsNotTaken) {
  auto peer = Peer(1000, 100);
  Taken t;
  ASSERT_EQ(Occupy(peer.Get(), 1, 1, &t), S_OK);
  ASSERT_EQ(t.runs, (Runs{{1020, 10}}));
  // Gives back 1020 to 1024 while 1025 to 1029 stay out, so block 1020 is still not free as a
  // whole.
  const IdRange half{1020, 5};
  m->ReleasePackages(&half);
  ASSERT_EQ(Occupy(peer.Get(), 1, 1, &t), S_OK);
  EXPECT_EQ(t.runs, (Runs{{1030, 10}}));
  const IdRange rest{1025, 5};
  m->ReleasePackages(&rest);
  ASSERT_EQ(Occupy(peer.Get(), 1, 1, &t), S_OK);
  // The search begins at the lead on each call, so the freed block 1020 comes before 1040, which
  // has not been handed out yet.
  EXPECT_EQ(t.runs, (Runs{{1020, 10}}));
}

// The first stored package ahead names header 7, which makes it the current header. A header and a
// block each count as one item: the maximum of 1 is used up by header 7, and the later maximum of
// 4 gives two headers and two blocks.
TEST_F(SampleManagerOccupy, TheMissingCurrentHeaderComesFirstAndAlone) {
  m->Restart(1000, 7);
  m->SetOccupyLead(20);
  AddRun(1000, 1001, 7);
  Add(1002, 5);
  Add(1003, 9);
  // The four stored packages lie before 1020, so they bring in header references without affecting
  // which blocks are offered.
  auto peer = Peer(1000, 100, {}, {5, 7, 9});
  Taken t;
  ASSERT_EQ(Occupy(peer.Get(), 1, 1, &t), S_OK);
  EXPECT_EQ(t.headers, (std::vector<uint32_t>{7}));
  EXPECT_TRUE(t.runs.empty());
  // Then the other referenced headers, ascending, before any block; the
  // current header (also referenced) is not listed again.
  ASSERT_EQ(Occupy(peer.Get(), 1, 4, &t), S_OK);
  EXPECT_EQ(t.headers, (std::vector<uint32_t>{5, 9}));
  EXPECT_EQ(t.runs, (Runs{{1020, 10}, {1030, 10}}));
  EXPECT_EQ(Counts(), std::make_pair(3u, 20u));
}

TEST_F(SampleManagerOccupy, HeadersHeldOrUnlistedAreNotTaken) {
  m->Restart(1000, 7);
  m->SetOccupyLead(20);
  // Header 7 is the current one but is held, so it is no longer wanted although the peer lists it.
  m->AddHeader(Hdr(7).Get());
  Add(1000, 7);
  Add(1001, 5);
  Add(1002, 6);
  Taken t;
  // Held 7, unlisted 6: only 5. A peer listing no header skips the pass.
  ASSERT_EQ(Occupy(Peer(1000, 100, {}, {5, 7, 8}).Get(), 1, 5, &t), S_OK);
  // Header 8 is listed by the peer, but no stored package names it, so it is not taken either.
  EXPECT_EQ(t.headers, (std::vector<uint32_t>{5}));
  // One header leaves room for four of the five items, filled by blocks 1020 to 1050.
  EXPECT_EQ(t.runs.size(), 4u);
  // Header 6 is still wanted here, but this peer cannot supply it; a block alone meets the
  // minimum.
  ASSERT_EQ(Occupy(Peer(1000, 100).Get(), 1, 1, &t), S_OK);
  EXPECT_TRUE(t.headers.empty());
}

// When the block pass finds the peer's window too far or empty beyond the
// lead, the headers the header pass took are dropped too: nothing recorded.
TEST_F(SampleManagerOccupy, AFailedBlockPassDropsTheHeaders) {
  m->Restart(1000, 7);
  m->SetOccupyLead(20);
  auto peer = Peer(1000, 25, {}, {7});
  // Header 7 alone would meet the minimum of 1, yet the room left for a second item starts the
  // block pass, and its failure decides the result. The window ends at 1024, so its last whole
  // block is 1010, which lies before the lead.
  EXPECT_EQ(Occupy(peer.Get(), 1, 2), E_FAIL);
  EXPECT_EQ(Counts(), std::make_pair(0u, 0u));
  // With room for the header only, no block pass runs.
  Taken t;
  ASSERT_EQ(Occupy(peer.Get(), 1, 1, &t), S_OK);
  EXPECT_EQ(t.headers, (std::vector<uint32_t>{7}));
  EXPECT_EQ(Counts(), std::make_pair(1u, 0u));
}

TEST_F(SampleManagerOccupy, MinAboveWhatIsAvailableChangesNothing) {
  auto peer = Peer(1000, 30);  // one block: 1020
  Taken before;
  // Blocks 1020, 1030 and 1050 are incomplete at this peer, so the first one that can be taken is
  // 1040. This puts ten ids out before the failing call.
  ASSERT_EQ(Occupy(Peer(1000, 100, {1020, 1030, 1050}).Get(), 1, 1, &before), S_OK);  // takes 1040
  EXPECT_EQ(Occupy(peer.Get(), 2, 5), E_FAIL);
  // Only the ten ids of block 1040 are counted: the one block found for the failed call was not
  // kept.
  EXPECT_EQ(Counts(), std::make_pair(0u, 10u));
  Taken t;
  ASSERT_EQ(Occupy(peer.Get(), 1, 5, &t), S_OK);
  // The same peer and block succeed with a lower minimum, which shows that the failed call left
  // 1020 free.
  EXPECT_EQ(t.runs, (Runs{{1020, 10}}));
}

TEST_F(SampleManagerOccupy, ALeadOfMinusOneMeansNoBlocks) {
  m->SetOccupyLead(0xFFFFFFFFu);
  // This peer lists no header, so without blocks nothing can meet the minimum of 1.
  EXPECT_EQ(Occupy(Peer(1000, 100).Get(), 1, 3), E_FAIL);
  m->Restart(1000, 7);
  m->SetOccupyLead(0xFFFFFFFFu);
  Taken t;
  ASSERT_EQ(Occupy(Peer(1000, 100, {}, {7}).Get(), 1, 3, &t), S_OK);
  // The lead stops only the block pass; headers are still handed out.
  EXPECT_EQ(t.headers, (std::vector<uint32_t>{7}));
  EXPECT_TRUE(t.runs.empty());
  // Lead 0 starts at the start id.
  m->SetOccupyLead(0);
  ASSERT_EQ(Occupy(Peer(1000, 100).Get(), 1, 1, &t), S_OK);
  EXPECT_EQ(t.runs, (Runs{{1000, 10}}));
}

TEST_F(SampleManagerOccupy, ReleasedIdsAreOfferedAgain) {
  m->Restart(1000, 7);
  m->SetOccupyLead(20);
  auto peer = Peer(1000, 50, {}, {7});
  CQKPtr<IOccupiedSamples> o;
  // Calls the manager directly because the result object itself is needed for ReleaseOccupied.
  ASSERT_EQ(m->Occupy(peer.Get(), 1, 10, o.Put()), S_OK);
  const Taken all = Read(o.Get());
  EXPECT_EQ(all.headers, (std::vector<uint32_t>{7}));
  EXPECT_EQ(all.runs, (Runs{{1020, 10}, {1030, 10}, {1040, 10}}));
  // The window ends at 1049, so the header and the three blocks were all this peer had to offer
  // beyond the lead.
  EXPECT_EQ(Occupy(peer.Get(), 1, 10), E_FAIL);
  ASSERT_EQ(m->ReleaseOccupied(o.Get()), S_OK);
  EXPECT_EQ(Counts(), std::make_pair(0u, 0u));
  Taken t;
  ASSERT_EQ(Occupy(peer.Get(), 1, 10, &t), S_OK);
  // After the release, the same header and blocks come back in the same order.
  EXPECT_EQ(t.headers, all.headers);
  EXPECT_EQ(t.runs, all.runs);
  // Giving back one header and one run by value.
  m->ReleaseHeader(7);
  const IdRange run{1030, 10};
  m->ReleasePackages(&run);
  ASSERT_EQ(Occupy(peer.Get(), 1, 10, &t), S_OK);
  EXPECT_EQ(t.headers, (std::vector<uint32_t>{7}));
  // Blocks 1020 and 1040 are still out, so only what was given back by value is offered.
  EXPECT_EQ(t.runs, (Runs{{1030, 10}}));
}

TEST_F(SampleManagerOccupy, HostilePeersAreRefusedWithinTheirWindow) {
  // The refused cases include an oversized window, runs that repeat, overlap or are empty, and a
  // run that leaves the window: {1095, 10} ends at 1104, past 1099. Header counts are accepted up
  // to 0xFFFF, even when the ids are all the same. A gap between runs is allowed.
  const struct {
    IdRange window;
    std::vector<IdRange> runs;
    bool repeat;
    int32_t headerCount, headersWritten;
    HRESULT hr;
  } cases[] = {
      {{1000, ISampleExistence::kMaxWindowCount + 1}, {}, false, 0, 0, E_INVALIDARG},
      {{0xFFFFFF00u, 0x200}, {}, false, 0, 0, E_INVALIDARG},  // wraps
      {{1000, 100}, {{1000, 5}}, true, 0, 0, E_INVALIDARG},   // the same run forever
      {{1000, 100}, {{1000, 5}, {1002, 5}}, false, 0, 0, E_INVALIDARG},
      {{1000, 100}, {{1000, 0}}, false, 0, 0, E_INVALIDARG},
      {{1000, 100}, {{1095, 10}}, false, 0, 0, E_INVALIDARG},
      {{1000, 100}, {{1000, 100}}, false, -1, 0, E_INVALIDARG},
      {{1000, 100}, {{1000, 100}}, false, 0x10000, 0, E_INVALIDARG},
      {{1000, 100}, {{1000, 100}}, false, 3, 4, E_INVALIDARG},  // wrote more than it may
      {{1000, 100}, {{1000, 100}}, false, 0xFFFF, 0xFFFF, S_OK},
      {{1000, 100}, {{1000, 40}, {1041, 59}}, false, 0, 0, S_OK},
  };
  // The manager is not reset between cases. The first accepted case takes blocks 1020 and 1030;
  // the last one must then go on to 1050 and 1060, because the gap at 1040 makes that block
  // incomplete.
  for (const auto& c : cases) {
    auto peer = CreatePooled<CHostileExistence>();
    peer->window = c.window;
    peer->runs = c.runs;
    peer->repeatLast = c.repeat;
    peer->headerCount = c.headerCount;
    peer->headersWritten = c.headersWritten;
    EXPECT_EQ(Occupy(peer.Get(), 1, 2), c.hr) << c.window.first << "+" << c.window.count;
    // A window of 100 ids has room for at most 100 separate runs, plus one call that finds the
    // end. The bound also holds for the peer that repeats its run forever.
    EXPECT_LE(peer->calls, 101);
  }
}

TEST_F(SampleManagerOccupy, MissingHeadersAreListedNotOccupied) {
  CQKPtr<IOccupiedSamples> o;
  ASSERT_EQ(m->GetMissingHeaders(o.Put()), S_OK);
  // Header 1, given to Restart, is not held either, but no stored package names it, so it is not
  // listed.
  EXPECT_TRUE(Read(o.Get()).headers.empty());
  m->AddHeader(Hdr(5).Get());
  m->AddHeader(Hdr(4).Get());  // held, named by nothing
  Add(1000, 7);
  Add(1001, 3);
  Add(1002, 5);
  Add(1003, 7);
  ASSERT_EQ(m->GetMissingHeaders(o.Put()), S_OK);
  const Taken t = Read(o.Get());
  // Header 7 is named by two packages and listed once, 5 is held, and the ids come out in
  // ascending order rather than package order.
  EXPECT_EQ(t.headers, (std::vector<uint32_t>{3, 7}));
  EXPECT_TRUE(t.runs.empty());
  EXPECT_EQ(Counts(), std::make_pair(0u, 0u));
  EXPECT_EQ(m->GetMissingHeaders(nullptr), E_INVALIDARG);
}

TEST(OccupiedSamples, IndexesAreUnsigned) {
  auto o = CreatePooled<COccupiedSamples>();
  o->AddHeader(9);
  o->AddRun(IdRange{1020, 10});
  uint32_t id = 0;
  IdRange run{};
  EXPECT_EQ(o->GetHeaderId(0, &id), S_OK);
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(o->GetRun(0, &run), S_OK);
  EXPECT_EQ(run.first, 1020u);
  // Index 1 is just past the single entry. As unsigned numbers, -1 and INT32_MIN lie far past it
  // and are refused in the same way.
  for (int32_t index : {1, -1, INT32_MIN}) {
    EXPECT_EQ(o->GetHeaderId(index, &id), E_INVALIDARG);
    EXPECT_EQ(o->GetRun(index, &run), E_INVALIDARG);
  }
  EXPECT_EQ(o->GetHeaderId(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(o->GetRun(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(o->GetHeaderCount(nullptr), E_INVALIDARG);
  CQKPtr<IOccupiedSamples> as;
  EXPECT_EQ(o->QueryInterface(IOccupiedSamples::Iid(), as.PutVoid()), S_OK);
}

// Random occupations against random peers, with releases (whole, by run,
// piecemeal), stores and advances in between: no package id or header id is
// handed out a second time while it is out, every run is one whole block the
// peer holds, a result has between min and max items, and a failed call
// leaves the occupied counts as they were.
TEST_F(SampleManagerOccupy, NothingIsHandedOutTwiceUntilReleased) {
  // A fixed seed makes each run take the same steps, so a reported step number can be reached
  // again.
  std::mt19937 rng(7);
  // The test's own model of what is out. Each insertion must be new and each release erases, so a
  // second hand-out shows as a failed insertion.
  std::set<uint32_t> outIds, outHeaders;
  std::vector<CQKPtr<IOccupiedSamples>> held;
  for (int step = 0; step < 3000; ++step) {
    // Advance can move the start id, so the ids drawn in this step are taken relative to its
    // present value.
    const uint32_t start = Range(m.Get()).first;
    // Values 4 to 7 reach the default branch, so about half of the steps try to occupy something.
    switch (Draw(rng, 8)) {
      case 0: {
        if (held.empty()) break;
        const size_t i = Draw(rng, static_cast<uint32_t>(held.size()));
        const Taken t = Read(held[i].Get());
        m->ReleaseOccupied(held[i].Get());
        for (uint32_t h : t.headers) outHeaders.erase(h);
        // The model erases by id, not by result. An id given back through case 1 may have been
        // handed out again since, and it is then erased here as well.
        for (auto& [first, count] : t.runs) {
          for (uint32_t id = first; id < first + count; ++id) outIds.erase(id);
        }
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      case 1: {
        // The run can begin and end in the middle of a block and can include ids that are not out;
        // erasing those from the model does nothing.
        const IdRange run{start + Draw(rng, 150), 1 + Draw(rng, 12)};
        m->ReleasePackages(&run);
        for (uint32_t id = run.first; id < run.first + run.count; ++id) outIds.erase(id);
        break;
      }
      case 2:
        m->AddPackage(Pkg(start + Draw(rng, 200), 1 + Draw(rng, 6)).Get());  // S_FALSE when held
        break;
      case 3:
        if (Draw(rng, 4) == 0) m->Advance();
        break;
      default: {
        std::vector<uint32_t> missing, headers;
        // Peers start between 60 ids behind the start id and 139 ahead of it, so refused, useless
        // and useful windows all occur.
        const uint32_t first = start - 60 + Draw(rng, 200);
        const uint32_t count = Draw(rng, 220);
        // Adding 1 keeps the divisor in Draw above zero when count is 0. It also allows the id
        // just past the window.
        for (int k = static_cast<int>(Draw(rng, 8)); k > 0; --k) missing.push_back(first + Draw(rng, count + 1));
        for (uint32_t h = 1; h <= 6; ++h) {
          if (Draw(rng, 2) != 0) headers.push_back(h);
        }
        auto peer = Peer(first, count, missing, headers);
        // The maximum is built on the minimum, so the pair is in order each time; both can be 0.
        const uint32_t min = Draw(rng, 3), max = min + Draw(rng, 4);
        const auto before = Counts();
        CQKPtr<IOccupiedSamples> o;
        const HRESULT hr = m->Occupy(peer.Get(), min, max, o.Put());
        if (hr < 0) {
          // No other failure is allowed, since the peer is a real one and the limits are in order.
          ASSERT_TRUE(hr == E_FAIL || hr == E_INVALIDARG) << hr;
          ASSERT_EQ(Counts(), before) << "step " << step;
          break;
        }
        const Taken t = Read(o.Get());
        const size_t items = t.headers.size() + t.runs.size();
        ASSERT_GE(items, min);
        ASSERT_LE(items, max);
        // The second member of insert's result is false when the id was already in the set,
        // meaning that it was still out.
        for (uint32_t h : t.headers) ASSERT_TRUE(outHeaders.insert(h).second) << "header " << h << " step " << step;
        uint32_t previous = 0;
        for (auto& [runFirst, runCount] : t.runs) {
          ASSERT_EQ(runCount, 10u);
          ASSERT_EQ(runFirst % 10, 0u);
          // The value kept is the end of the run before, so runs must ascend and must not overlap.
          ASSERT_GE(runFirst, previous);
          previous = runFirst + runCount;
          bool all = false;
          const IdRange run{runFirst, runCount};
          peer->HasPackages(&run, &all);
          ASSERT_TRUE(all);
          for (uint32_t id = runFirst; id < runFirst + runCount; ++id) {
            ASSERT_TRUE(outIds.insert(id).second) << "package " << id << " step " << step;
          }
        }
        held.push_back(o);
        break;
      }
    }
  }
}

// Several fetches occupying from one manager at once never share an id.
TEST(SampleManagerOccupyThreads, ConcurrentOccupationsAreDisjoint) {
  platform::testclock::Freeze();
  // No lead is set, so blocks are offered from the start id 1000 on.
  CQKPtr<ISampleManager> m = NewManager(1000, 10);
  m->Restart(1000, 1);
  CQKPtr<ISampleExistence> peer;
  ASSERT_EQ(CreateSampleExistence(peer.Put()), S_OK);
  const IdRange w{1000, 2000};
  peer->SetWindow(&w);
  peer->SetAllPackages(true);
  constexpr int kThreads = 4;
  // One vector per thread, all created before the threads start: each thread appends only to its
  // own, so the recording needs no lock.
  std::vector<std::vector<uint32_t>> firsts(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Four threads with 200 rounds of up to two blocks ask for up to 1600, far more than the 200
      // that exist, so they compete until nothing is left.
      for (int round = 0; round < 200; ++round) {
        // The result goes out of scope without ReleaseOccupied, and its ids must stay out; the
        // final count of 200 depends on that.
        CQKPtr<IOccupiedSamples> o;
        // Once the blocks run out, the remaining rounds end here.
        if (m->Occupy(peer.Get(), 1, 2, o.Put()) != S_OK) continue;
        int32_t n = 0;
        o->GetRunCount(&n);
        for (int32_t k = 0; k < n; ++k) {
          IdRange r{};
          o->GetRun(k, &r);
          firsts[static_cast<size_t>(i)].push_back(r.first);
        }
      }
    });
  }
  // The vectors may only be read after all threads have ended.
  for (auto& t : threads) t.join();
  std::vector<uint32_t> all;
  for (auto& f : firsts) all.insert(all.end(), f.begin(), f.end());
  // Sorting puts equal ids side by side. 200 entries with no equal neighbours mean that each block
  // went out exactly once.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.size(), 200u);  // every block of 1000..2999
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
}

}  // namespace
}  // namespace smtest
