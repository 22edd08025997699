#include <random>

#include "shared/pooled.h"
#include "tessory/tests/samplemanager_fixture.h"

namespace smtest {
namespace {

// A peer existence that reports any window and any runs, as a faulty or
// hostile implementation could; it counts the run calls it answers.
class CFakeExistence : public ISampleExistence {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ISampleExistence>(this, iid, out);
  }
  HRESULT SetHeader(uint32_t, bool) override { return E_NOTIMPL; }
  HRESULT ClearHeaders() override { return E_NOTIMPL; }
  HRESULT HasHeader(uint32_t, bool*) override { return E_NOTIMPL; }
  HRESULT GetHeaderCount(int32_t*) override { return E_NOTIMPL; }
  HRESULT GetHeaders(int32_t, uint32_t*, int32_t*) override { return E_NOTIMPL; }
  HRESULT SetWindow(const IdRange* w) override {
    window = *w;
    return S_OK;
  }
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
  HRESULT GetNextRun(const IdRange*, IdRange* out) override { return Next(out); }

  IdRange window{};
  std::vector<IdRange> runs;  // answered in turn; the last one repeats
  bool repeatLast = false;
  int calls = 0;

 private:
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

class SampleManagerCompare : public SampleManagerTest {
 protected:
  HRESULT Compare(ISampleExistence* peer) {
    here = there = -1;
    return m->CompareExistence(peer, &here, &there);
  }
  CQKPtr<CFakeExistence> Fake(IdRange window) {
    auto f = CreatePooled<CFakeExistence>();
    f->window = window;
    return f;
  }
  int32_t here = -1, there = -1;
};

// Start id 1000, window 100, block 10: near means a base within 2 windows
// of the start id; the count is capped at 4 windows and a block.
TEST_F(SampleManagerCompare, WindowLimits) {
  m->Restart(1000, 1);
  const struct {
    IdRange window;
    HRESULT hr;
  } cases[] = {
      {{800, 10}, S_OK},
      {{799, 10}, E_INVALIDARG},
      {{1200, 10}, S_OK},
      {{1201, 10}, E_INVALIDARG},
      {{1000, 410}, S_OK},
      {{1000, 411}, E_INVALIDARG},
      {{1000, 0xFFFFF000u}, E_INVALIDARG},  // wraps
      {{1000, ISampleExistence::kMaxWindowCount + 1}, E_INVALIDARG},
      {{1000, 0}, S_OK},
  };
  for (const auto& c : cases) {
    auto peer = Fake(c.window);
    EXPECT_EQ(Compare(peer.Get()), c.hr) << c.window.first << "+" << c.window.count;
    EXPECT_EQ(peer->calls, 0 + (c.hr == S_OK ? 1 : 0)) << "no run read from a refused peer";
  }
  // An unbounded own window still caps a peer's count.
  m->SetWindow(0xFFFFFFFFu, 10);
  m->Restart(1000, 1);
  EXPECT_EQ(Compare(Fake({1000, ISampleExistence::kMaxWindowCount}).Get()), S_OK);
  EXPECT_EQ(Compare(Fake({1000, ISampleExistence::kMaxWindowCount + 1}).Get()), E_INVALIDARG);
}

TEST_F(SampleManagerCompare, BrokenRunsEndTheWalk) {
  m->Restart(1000, 1);
  const struct {
    std::vector<IdRange> runs;
    bool repeat;
  } cases[] = {
      {{{1000, 5}}, true},              // the same run again and again
      {{{1000, 5}, {1002, 5}}, false},  // overlapping
      {{{1000, 0}}, false},             // empty
      {{{1095, 10}}, false},            // past the window's end
      {{{990, 5}}, false},              // before the window's base
  };
  for (const auto& c : cases) {
    auto peer = Fake({1000, 100});
    peer->runs = c.runs;
    peer->repeatLast = c.repeat;
    EXPECT_EQ(Compare(peer.Get()), E_FAIL);
    EXPECT_LE(peer->calls, 3);
  }
}

TEST_F(SampleManagerCompare, CountsOfAWorkedCase) {
  m->Restart(1000, 1);
  AddRun(995, 1004);  // 995..999 lie behind the start id
  CQKPtr<ISampleExistence> peer;
  ASSERT_EQ(CreateSampleExistence(peer.Put()), S_OK);
  const IdRange window{990, 100}, held{998, 4}, ahead{1050, 20};
  peer->SetWindow(&window);
  peer->SetPackages(&held, true);   // 998..1001: 1000, 1001 held by both
  peer->SetPackages(&ahead, true);  // far ahead of this party's end id 1010
  ASSERT_EQ(Compare(peer.Get()), S_OK);
  EXPECT_EQ(here, 3);    // 1002..1004
  EXPECT_EQ(there, 20);  // 1050..1069
  EXPECT_EQ(m->CompareExistence(peer.Get(), nullptr, nullptr), S_OK);
}

// The counts equal a walk over every id from the start id to the later of
// the two window ends, over random holdings on both sides.
TEST_F(SampleManagerCompare, CountsMatchAnIdWalk) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    m = NewManager(100, 10);
    m->Restart(1000, 1);
    const int stores = static_cast<int>(Draw(rng, 120));
    for (int i = 0; i < stores; ++i) m->AddPackage(Pkg(960 + Draw(rng, 240), 1).Get());
    CQKPtr<ISampleExistence> peer;
    ASSERT_EQ(CreateSampleExistence(peer.Put()), S_OK);
    const uint32_t start = Range(m.Get()).first;
    const IdRange window{start - 200 + Draw(rng, 400), Draw(rng, 411)};
    ASSERT_EQ(peer->SetWindow(&window), S_OK);
    for (uint32_t k = 0; k < window.count; ++k) {
      if (Draw(rng, 3) != 0) peer->SetPackage(window.first + k, true);
    }
    CQKPtr<ISampleExistence> own;
    ASSERT_EQ(m->GetExistence(own.Put()), S_OK);
    IdRange ownWindow{};
    own->GetWindow(&ownWindow);
    const uint32_t end = std::max(ownWindow.first + ownWindow.count, window.first + window.count);
    int32_t wantHere = 0, wantThere = 0;
    for (uint32_t id = start; id < end; ++id) {
      bool a = false, b = false;
      own->HasPackage(id, &a);
      peer->HasPackage(id, &b);
      wantHere += a && !b;
      wantThere += b && !a;
    }
    ASSERT_EQ(Compare(peer.Get()), S_OK) << "round " << round;
    EXPECT_EQ(here, wantHere) << "round " << round;
    EXPECT_EQ(there, wantThere) << "round " << round;
  }
}

}  // namespace
}  // namespace smtest
