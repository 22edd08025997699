#include <atomic>
#include <thread>

#include "tessory/tests/samplemanager_fixture.h"

namespace smtest {
namespace {

// Stores from a network-like thread, delivery (current block, advance) from
// a tick-like thread, peer queries and the clock moving, all at once. The
// sanitizer build checks the locking; every thread runs a fixed number of
// rounds.
TEST(SampleManagerConcurrency, AddAdvanceAndQueryTogether) {
  platform::testclock::Freeze();
  CQKPtr<ISampleManager> m = NewManager(100, 10);
  m->SetExpiry(3000, 1000);
  m->Restart(1000, 1);
  constexpr int kRounds = 4000;
  std::atomic<bool> failed{false};

  std::thread store([&] {
    for (int i = 0; i < kRounds; ++i) {
      const uint32_t id = 1000 + static_cast<uint32_t>(i);
      if (m->AddPackage(Pkg(id, 1 + id / 100).Get()) < 0) failed = true;
      if (i % 100 == 0 && m->AddHeader(Hdr(1 + id / 100).Get()) < 0) failed = true;
    }
  });
  std::thread deliver([&] {
    for (int i = 0; i < kRounds; ++i) {
      CQKPtr<IObjectList> list;
      if (m->GetCurrentPackages(list.Put()) != S_OK) failed = true;
      CQKPtr<IMediaHeader> h;
      m->GetCurrentHeader(h.Put());
      if (i % 8 == 0) m->Advance();
    }
  });
  std::thread serve([&] {
    for (int i = 0; i < kRounds; ++i) {
      CQKPtr<ISampleExistence> e;
      if (m->GetExistence(e.Put()) != S_OK) failed = true;
      int32_t here = 0, there = 0;
      m->CompareExistence(e.Get(), &here, &there);
      if (here != 0 || there != 0) {
        // A party compared with its own earlier state can differ only by
        // what changed in between; the counts must stay within the caps.
        if (here < 0 || there < 0 || here > 410 || there > 410) failed = true;
      }
      CQKPtr<IMediaPackage> p;
      m->FindPackage(1000 + static_cast<uint32_t>(i), true, p.Put());
      IdRange r{};
      m->GetRange(&r);
      uint32_t first = 0, last = 0, count = 0;
      m->GetPackageInfo(i % 2 == 0, &first, &last, &count);
    }
  });
  std::thread clock([&] {
    for (int i = 0; i < kRounds; ++i) {
      platform::testclock::Advance(3);
      CQKPtr<IObjectList> list;
      m->GetUnreferencedHeaders(list.Put());
    }
  });
  store.join();
  deliver.join();
  serve.join();
  clock.join();
  EXPECT_FALSE(failed);
  const IdRange r = Range(m.Get());
  EXPECT_EQ(r.first % 10, 0u);
  EXPECT_GE(r.first, 1000u);
}

}  // namespace
}  // namespace smtest
