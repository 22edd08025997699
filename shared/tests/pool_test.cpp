/*
 * Tests pooled objects: reuse of freed blocks by size, the reference count from creation to
 * destruction, and creation that fails at the query. Reuse is seen by comparing addresses, which
 * works because a block just freed is the next one handed out for its size. Destruction is seen
 * through a counter that CThingB raises in its destructor. The last test runs the same steps from
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shared/pooled.h"

namespace {

struct IThing : IQKUnknown {
  QK_INTERFACE(IThing)
  virtual uint64_t Value() = 0;
};

// Two classes of equal size and one of another size.
class CThingA : public IThing {
 public:
  explicit CThingA(uint64_t v) : m_v(v) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IThing>(this, iid, out); }
  uint64_t Value() override { return m_v; }

 private:
  uint64_t m_v;
};

// Holds a plain pointer to the caller's counter, so the counter must outlive the object; the tests
// declare it first for that reason.
class CThingB : public IThing {
 public:
  explicit CThingB(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
  ~CThingB() { ++*m_destroyed; }
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IThing>(this, iid, out); }
  uint64_t Value() override { return 7; }

 private:
  std::atomic<int>* m_destroyed;
};

// The 200 extra bytes move it out of the size shared by CThingA and CThingB.
class CThingBig : public CThingA {
 public:
  CThingBig() : CThingA(9) {}
  char pad[200] = {};
};

// The reuse test needs a CThingB to fit the block a CThingA left; with unequal sizes its address
// check would mean nothing.
static_assert(sizeof(CPooledObject<CThingA>) == sizeof(CPooledObject<CThingB>), "same size classes");

TEST(Pool, FreedBlockIsReusedByTheNextObjectOfThatSize) {
  CQKPtr<CThingA> a = CreatePooled<CThingA>(1);
  // Kept only to compare addresses; after the Reset below it no longer points to a live object.
  void* where = a.Get();
  a.Reset();
  std::atomic<int> destroyed{0};
  CQKPtr<CThingB> b = CreatePooled<CThingB>(&destroyed);  // another class, same size
  EXPECT_EQ(static_cast<void*>(b.Get()), where);
  CQKPtr<CThingBig> big = CreatePooled<CThingBig>();  // another size: another pool
  EXPECT_NE(static_cast<void*>(big.Get()), where);
  b.Reset();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(Pool, CountStartsAtOneAndLastReleaseDestroys) {
  std::atomic<int> destroyed{0};
  // Detach passes the first reference to the raw pointer, so the counts below are not altered by a
  // holder.
  IThing* t = CreatePooled<CThingB>(&destroyed).Detach();
  EXPECT_EQ(t->AddRef(), 2u);
  EXPECT_EQ(t->Release(), 1u);
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(t->Release(), 0u);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(Pool, CreateAndQueryLeavesNothingOnUnknownInterface) {
  void* out = reinterpret_cast<void*>(0x77);
  // The probe finds out which block the next object of this size will get, then frees it for the
  // failing creation.
  CQKPtr<CThingA> probe = CreatePooled<CThingA>(0);
  void* where = probe.Get();
  probe.Reset();
  EXPECT_EQ(CreatePooledAndQuery<CThingA>(QKIID{"INope!QKIID"}, &out, 3), E_NOINTERFACE);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x77));
  // The failed object went back to the pool: the next one takes its block.
  CQKPtr<CThingA> next = CreatePooled<CThingA>(4);
  EXPECT_EQ(static_cast<void*>(next.Get()), where);
}

TEST(Pool, BadAllocationText) {
  CBadAllocation e;
  EXPECT_STREQ(e.what(), "bad allocation");
  const std::bad_alloc& base = e;
  EXPECT_STREQ(base.what(), "bad allocation");
}

// Four threads make 5000 objects each, 20000 in all. A thread that holds 17 drops its oldest 8 and
// goes on with 9, so blocks return to the pool while other threads take them. The shared object is
// not in made, hence the extra 1 at the end.
TEST(Pool, ConcurrentChurn) {
  std::atomic<int> destroyed{0};
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  CQKPtr<CThingB> shared = CreatePooled<CThingB>(&destroyed);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<CQKPtr<IThing>> mine;
      for (int i = 0; i < 5000; ++i) {
        mine.push_back(CreatePooled<CThingB>(&destroyed));
        ++made;
        shared->AddRef();
        if (mine.size() > 16) mine.erase(mine.begin(), mine.begin() + 8);
        shared->Release();
      }
    });
  }
  // Each thread's vector is destroyed before the thread ends, so after the joins only the shared
  // object is alive.
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed.load(), made.load());  // every thread dropped its own
  EXPECT_EQ(shared->AddRef(), 2u);
  EXPECT_EQ(shared->Release(), 1u);
  shared.Reset();
  EXPECT_EQ(destroyed.load(), made.load() + 1);
}

}  // namespace
