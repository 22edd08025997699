// The sample manager's hot paths: the existence run search, storing packages
// with the slide and sweep behind them, the comparison with a peer, a slide
// to a far id, and an occupation with its release.
#include <benchmark/benchmark.h>

#include <random>

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "tessory/mediapackage.h"
#include "tessory/sampleexistence.h"
#include "tessory/samplemanager.h"

namespace {

// A window of `count` ids, each present with probability percent / 100.
CQKPtr<CSampleExistence> RandomExistence(uint32_t count, int percent) {
  CQKPtr<CSampleExistence> e = CreatePooled<CSampleExistence>();
  const IdRange window{1000, count};
  e->SetWindow(&window);
  std::mt19937 rng(1);
  for (uint32_t i = 0; i < count; ++i) {
    if (static_cast<int>(rng() % 100) < percent) e->SetPackage(1000 + i, true);
  }
  return e;
}

void BM_ExistenceRunWalk(benchmark::State& state) {
  auto e = RandomExistence(static_cast<uint32_t>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    uint32_t runs = 0;
    IdRange run{}, after{};
    for (HRESULT hr = e->GetFirstRun(&run); hr == S_OK; after = run, hr = e->GetNextRun(&after, &run)) ++runs;
    benchmark::DoNotOptimize(runs);
  }
}
BENCHMARK(BM_ExistenceRunWalk)->Args({4096, 5})->Args({4096, 50})->Args({4096, 95})->Args({1 << 22, 1});

void BM_ExistenceSetRuns(benchmark::State& state) {
  auto e = RandomExistence(4096, 0);
  for (auto _ : state) {
    for (uint32_t first = 1000; first < 1000 + 4096 - 70; first += 97) {
      const IdRange run{first, 70};
      e->SetPackages(&run, (first & 1) != 0);
    }
  }
}
BENCHMARK(BM_ExistenceSetRuns);

// Live-edge storing: window 1000, block 10, packages expiring at once behind
// the start id, so every tenth store slides and sweeps.
void BM_ManagerInsertAndSlide(benchmark::State& state) {
  platform::testclock::Freeze();
  CQKPtr<ISampleManager> m;
  CreateSampleManager(m.Put());
  m->SetWindow(1000, 10);
  m->SetExpiry(0, 0);
  m->Restart(0, 1);
  uint32_t id = 0;
  for (auto _ : state) {
    CQKPtr<IMediaPackage> p;
    CreateMediaPackage(id++, 1, 0, 0, nullptr, p.Put());
    m->AddPackage(p.Get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagerInsertAndSlide);

void BM_ManagerCompare(benchmark::State& state) {
  platform::testclock::Freeze();
  CQKPtr<ISampleManager> m;
  CreateSampleManager(m.Put());
  m->SetWindow(100, 10);
  m->Restart(1000, 1);
  for (uint32_t id = 1000; id < 1240; id += 3) {
    CQKPtr<IMediaPackage> p;
    CreateMediaPackage(id, 1, 0, 0, nullptr, p.Put());
    m->AddPackage(p.Get());
  }
  auto peer = RandomExistence(410, 60);
  for (auto _ : state) {
    int32_t here = 0, there = 0;
    m->CompareExistence(peer.Get(), &here, &there);
    benchmark::DoNotOptimize(here + there);
  }
}
BENCHMARK(BM_ManagerCompare);

// One package far ahead of the window: the start id moves there at once.
void BM_ManagerFarSlide(benchmark::State& state) {
  platform::testclock::Freeze();
  for (auto _ : state) {
    state.PauseTiming();
    CQKPtr<ISampleManager> m;
    CreateSampleManager(m.Put());
    m->SetWindow(100, 10);
    m->Restart(1000, 1);
    CQKPtr<IMediaPackage> p;
    CreateMediaPackage(0xF0000000u, 1, 0, 0, nullptr, p.Put());
    state.ResumeTiming();
    m->AddPackage(p.Get());
  }
}
BENCHMARK(BM_ManagerFarSlide);

// A fetch's round trip: occupy three blocks from a peer holding most of a
// window of 1000 (every third block already held here), then give them back.
void BM_ManagerOccupyAndRelease(benchmark::State& state) {
  platform::testclock::Freeze();
  CQKPtr<ISampleManager> m;
  CreateSampleManager(m.Put());
  m->SetWindow(1000, 10);
  m->Restart(1000, 1);
  for (uint32_t id = 1000; id < 3000; id += 30) {
    for (uint32_t k = 0; k < 10; ++k) {
      CQKPtr<IMediaPackage> p;
      CreateMediaPackage(id + k, 1, 0, 0, nullptr, p.Put());
      m->AddPackage(p.Get());
    }
  }
  auto peer = RandomExistence(2000, 100);
  for (auto _ : state) {
    CQKPtr<IOccupiedSamples> o;
    m->Occupy(peer.Get(), 1, 3, o.Put());
    m->ReleaseOccupied(o.Get());
  }
}
BENCHMARK(BM_ManagerOccupyAndRelease);

}  // namespace
