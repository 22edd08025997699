// Helpers for the sample manager tests: media objects, id lists read back
// from object lists, and a snapshot of everything the interface shows.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "platform/win32/tick.h"
#include "shared/istringdictionary.h"
#include "tessory/mediaheader.h"
#include "tessory/mediapackage.h"
#include "tessory/sampleexistence.h"
#include "tessory/samplemanager.h"

namespace smtest {

// The highest 32-bit id, expected by the tests where a manager has no start id or no package to
// report.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Consecutive ids get adjoining spans of 40: id 1000 gives 40000 to 40040. The product wraps
// modulo 2^32 for large ids such as 0xF0000000, so only the id tells such packages apart.
inline CQKPtr<IMediaPackage> Pkg(uint32_t id, uint32_t header) {
  CQKPtr<IMediaPackage> p;
  EXPECT_EQ(CreateMediaPackage(id, header, id * 40, id * 40 + 40, nullptr, p.Put()), S_OK);
  return p;
}

inline CQKPtr<IMediaHeader> Hdr(uint32_t id) {
  CQKPtr<IMediaHeader> h;
  EXPECT_EQ(CreateMediaHeader(id, nullptr, h.Put()), S_OK);
  return h;
}

// The ids of the packages (or headers) in a list, in list order.
inline std::vector<uint32_t> PackageIds(IObjectList* list) {
  std::vector<uint32_t> ids;
  int32_t n = 0;
  list->GetCount(&n);
  for (int32_t i = 0; i < n; ++i) {
    CQKPtr<IMediaPackage> p;
    // An entry that does not answer to this interface is passed over, so the result can be shorter
    // than the list's count.
    if (list->GetAt(i, IMediaPackage::Iid(), p.PutVoid()) != S_OK) continue;
    uint32_t id = 0;
    p->GetPackageId(&id);
    ids.push_back(id);
  }
  return ids;
}

inline std::vector<uint32_t> HeaderIds(IObjectList* list) {
  std::vector<uint32_t> ids;
  int32_t n = 0;
  list->GetCount(&n);
  for (int32_t i = 0; i < n; ++i) {
    CQKPtr<IMediaHeader> h;
    if (list->GetAt(i, IMediaHeader::Iid(), h.PutVoid()) != S_OK) continue;
    uint32_t id = 0;
    h->GetHeaderId(&id);
    ids.push_back(id);
  }
  return ids;
}

inline std::vector<uint32_t> StoredIds(ISampleManager* m) {
  CQKPtr<IObjectList> list;
  // A 32-bit count cannot cover all 2^32 ids: this range ends at 0xFFFFFFFE. The last id is
  // therefore asked for on its own and appended, which keeps ascending order.
  const IdRange all{0, 0xFFFFFFFFu};
  EXPECT_EQ(m->GetPackages(&all, list.Put()), S_OK);
  std::vector<uint32_t> ids = PackageIds(list.Get());
  CQKPtr<IMediaPackage> top;
  if (m->GetPackage(0xFFFFFFFFu, top.Put()) == S_OK) ids.push_back(0xFFFFFFFFu);
  return ids;
}

inline std::vector<uint32_t> UnreferencedHeaders(ISampleManager* m) {
  CQKPtr<IObjectList> list;
  EXPECT_EQ(m->GetUnreferencedHeaders(list.Put()), S_OK);
  return HeaderIds(list.Get());
}

inline std::vector<uint32_t> HeldHeaders(ISampleManager* m) {
  CQKPtr<ISampleExistence> e;
  EXPECT_EQ(m->GetExistence(e.Put()), S_OK);
  int32_t n = 0;
  e->GetHeaderCount(&n);
  // The first call sizes the buffer; the second takes n as the capacity and overwrites it with the
  // number written.
  std::vector<uint32_t> ids(static_cast<size_t>(n));
  e->GetHeaders(n, ids.data(), &n);
  return ids;
}

inline IdRange Range(ISampleManager* m) {
  IdRange r{};
  EXPECT_EQ(m->GetRange(&r), S_OK);
  return r;
}

struct Info {
  uint32_t first, last, count;
  bool operator==(const Info& o) const { return first == o.first && last == o.last && count == o.count; }
};

inline Info PackageInfo(ISampleManager* m, bool all) {
  Info i{};
  EXPECT_EQ(m->GetPackageInfo(all, &i.first, &i.last, &i.count), S_OK);
  return i;
}

// Everything the interface shows of a manager's state.
struct Snapshot {
  IdRange range;
  std::vector<uint32_t> stored, held, unreferenced;
  Info infoAll, infoAhead;
};

inline Snapshot Take(ISampleManager* m) {
  // The values are matched to Snapshot's members by position, so a member added or moved there
  // must be added or moved here too.
  return Snapshot{
      Range(m), StoredIds(m), HeldHeaders(m), UnreferencedHeaders(m), PackageInfo(m, true), PackageInfo(m, false)};
}

// Compares part by part, so a failure names the part that changed.
inline void ExpectSame(const Snapshot& a, const Snapshot& b) {
  EXPECT_EQ(a.range.first, b.range.first);
  EXPECT_EQ(a.range.count, b.range.count);
  EXPECT_EQ(a.stored, b.stored);
  EXPECT_EQ(a.held, b.held);
  EXPECT_EQ(a.unreferenced, b.unreferenced);
  EXPECT_TRUE(a.infoAll == b.infoAll);
  EXPECT_TRUE(a.infoAhead == b.infoAhead);
}

// The window is set before the caller can restart the manager, because start ids and leads are
// rounded by the block size. The manager still has no start id when returned.
inline CQKPtr<ISampleManager> NewManager(uint32_t window = 100, uint32_t block = 10) {
  CQKPtr<ISampleManager> mgr;
  EXPECT_EQ(CreateSampleManager(mgr.Put()), S_OK);
  EXPECT_EQ(mgr->SetWindow(window, block), S_OK);
  return mgr;
}

// A uniform draw below n.
inline uint32_t Draw(std::mt19937& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }

// A frozen clock at a chosen tick and a manager with window 100, block 10.
class SampleManagerTest : public ::testing::Test {
 protected:
  // The clock stands still before the manager exists, so no time the manager reads can come from a
  // running clock.
  void SetUp() override {
    platform::testclock::Freeze();
    platform::testclock::SetTick(0x10000000u);
    m = NewManager();
  }
  // Expects S_OK, so an id that is already stored fails the test; tests of duplicates call
  // AddPackage directly.
  void Add(uint32_t id, uint32_t header = 1) { EXPECT_EQ(m->AddPackage(Pkg(id, header).Get()), S_OK) << id; }
  // Both ends are included. The last id must be below 0xFFFFFFFF, or the loop counter wraps and
  // the loop does not end.
  void AddRun(uint32_t first, uint32_t last, uint32_t header = 1) {
    for (uint32_t id = first; id <= last; ++id) Add(id, header);
  }
  CQKPtr<ISampleManager> m;
};

}  // namespace smtest
