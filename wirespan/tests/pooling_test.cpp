// The pools of the busy path: operation contexts kept per thread, the
// allocator's per-thread copy of its class list, and managed objects whose
// manager is cleared while they are in use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shared/pooled.h"
#include "wirespan/bufferallocator.h"
#include "wirespan/message.h"
#include "wirespan/messagemanager.h"
#include "wirespan/objectmanager.h"
#include "wirespan/opcontext.h"
#include "wirespan/wirecodes.h"

namespace {

TEST(ContextPool, AFreedContextComesBackEmptyAndUncounted) {
  const size_t before = COpContext::LiveCount();
  CBufferAllocator alloc;
  auto manager = CreatePooled<CMessageManager>(alloc);
  CQKPtr<IMessage> msg;
  ASSERT_EQ(manager->GetObject(IMessage::Iid(), msg.PutVoid()), S_OK);
  COpContext* first = COpContext::Make(OP_SEND);
  first->message = msg;
  first->messages.push_back(msg);
  msg = nullptr;
  first->sequence = 7;
  first->ov.Internal = 5;
  EXPECT_EQ(COpContext::LiveCount(), before + 1);
  COpContext::Free(first);
  EXPECT_EQ(COpContext::LiveCount(), before);
  EXPECT_EQ(manager->GetFreeCount(), manager->GetRegisteredCount());  // the message went back

  COpContext* again = COpContext::Make(OP_TIMEOUT);
  EXPECT_EQ(again, first);  // this thread's last one
  EXPECT_EQ(again->op, OP_TIMEOUT);
  EXPECT_EQ(again->ov.Internal, 0u);
  EXPECT_FALSE(again->message);
  EXPECT_TRUE(again->messages.empty());
  EXPECT_EQ(again->sequence, 0u);
  EXPECT_EQ(COpContext::LiveCount(), before + 1);
  COpContext::Free(again);
  EXPECT_EQ(COpContext::LiveCount(), before);
  manager->Clear();
}

TEST(ContextPool, ManyContextsOnManyThreadsAllCountBackToZero) {
  const size_t before = COpContext::LiveCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      std::vector<COpContext*> held;
      for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 100; ++i) held.push_back(COpContext::Make(OP_CLOSE));
        for (COpContext* ctx : held) COpContext::Free(ctx);
        held.clear();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(COpContext::LiveCount(), before);
}

TEST(AllocatorCopy, EveryChangeOfTheClassesIsSeenByTheNextAllocation) {
  CBufferAllocator alloc;
  alloc.AddClass(10240);
  CQKPtr<IBuffer2> b;
  ASSERT_EQ(alloc.Allocate(300, b.Put()), S_OK);  // this thread now has a copy
  uint32_t size = 0;
  b->GetData(nullptr, &size);
  EXPECT_EQ(size, 10240u);
  b = nullptr;

  alloc.AddClass(512);
  ASSERT_EQ(alloc.Allocate(300, b.Put()), S_OK);
  b->GetData(nullptr, &size);
  EXPECT_EQ(size, 512u);
  b = nullptr;

  alloc.DropClass(512);
  ASSERT_EQ(alloc.Allocate(300, b.Put()), S_OK);
  b->GetData(nullptr, &size);
  EXPECT_EQ(size, 10240u);
  b = nullptr;

  alloc.Reset();
  EXPECT_EQ(alloc.Allocate(300, b.Put()), E_FAIL);
  EXPECT_FALSE(b);
}

TEST(AllocatorCopy, TwoAllocatorsOnOneThreadKeepTheirOwnClasses) {
  CBufferAllocator small, large;
  small.AddClass(512);
  large.AddClass(10240);
  for (int i = 0; i < 3; ++i) {
    CQKPtr<IBuffer2> a, b;
    ASSERT_EQ(small.Allocate(100, a.Put()), S_OK);
    ASSERT_EQ(large.Allocate(100, b.Put()), S_OK);
    uint32_t sa = 0, sb = 0;
    a->GetData(nullptr, &sa);
    b->GetData(nullptr, &sb);
    EXPECT_EQ(sa, 512u);
    EXPECT_EQ(sb, 10240u);
  }
  EXPECT_EQ(small.Allocate(600, nullptr), E_POINTER);
  CQKPtr<IBuffer2> none;
  EXPECT_EQ(small.Allocate(600, none.Put()), E_FAIL);
}

// A block in use when its class is dropped and its manager's last outside
// reference goes: the manager lives on with the block and both go when the
// block is let go (the sanitizer build sees any use after free).
TEST(ManagedLifetime, AnObjectInUseKeepsItsClearedManagerUntilItGoes) {
  CQKPtr<IBuffer2> block;
  {
    CBufferAllocator alloc;
    alloc.AddClass(1024);
    ASSERT_EQ(alloc.Allocate(1000, block.Put()), S_OK);
  }  // the allocator cleared and released its class
  CQKPtr<IManaged> managed;
  ASSERT_EQ(block->QueryInterface(IManaged::Iid(), managed.PutVoid()), S_OK);
  CQKPtr<IManager> link;
  managed->GetManager(link.Put());
  EXPECT_FALSE(link);  // cut loose
  managed = nullptr;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  block->GetData(&data, &size);
  ASSERT_EQ(size, 1024u);
  data[0] = data[1023] = 1;
  block = nullptr;  // the block, then its manager, freed here
}

// Releases racing a Clear: every object either goes back before the clear or
// is freed with its last reference, never recycled into a cleared manager.
TEST(ManagedLifetime, ReleasesRacingClearFreeEveryObjectOnce) {
  for (int round = 0; round < 20; ++round) {
    CBufferAllocator alloc;
    alloc.AddClass(512);
    std::vector<CQKPtr<IBuffer2>> held(40);
    for (auto& b : held) ASSERT_EQ(alloc.Allocate(100, b.Put()), S_OK);
    std::atomic<bool> go{false};
    std::thread releaser([&] {
      while (!go.load()) {
      }
      for (auto& b : held) b = nullptr;
    });
    go = true;
    alloc.Reset();
    releaser.join();
  }
}

}  // namespace
