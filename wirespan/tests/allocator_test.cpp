/*
 * Tests the buffer allocator: which block class serves a request, how blocks are made in batches
 * of ten, and when their bytes are taken, kept or given back. The fixture gives each test a new
 * allocator with two classes, and the tests follow blocks through allocation and release by
 * reading the class counters. Those counters are exact, so a changed batch size, idle cap or
 * number of live references shifts the expected values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wirespan/bufferallocator.h"

namespace {

// Asks for the size alone by passing no data pointer. The answer is the size of the whole block,
// not of the request: 300 bytes asked for reads as 10240.
uint32_t SizeOf(IBuffer2* b) {
  uint32_t n = 0;
  b->GetData(nullptr, &n);
  return n;
}

class AllocatorTest : public ::testing::Test {
 protected:
  // The larger class is added first, so the tests pass only if the allocator sorts its classes
  // itself.
  void SetUp() override {
    m_alloc.AddClass(1048576);
    m_alloc.AddClass(10240);
  }
  CBufferAllocator m_alloc;
};

TEST_F(AllocatorTest, TheFirstClassThatFits) {
  struct Case {
    uint32_t size;
    HRESULT hr;
    uint32_t block;
  } cases[] = {{1, S_OK, 10240},          {300, S_OK, 10240},      {10240, S_OK, 10240},
               {10241, S_OK, 1048576},    {20000, S_OK, 1048576},  {1048576, S_OK, 1048576},
               {1048577, E_FAIL, 0},      {0xFFFFFFFFu, E_FAIL, 0}};
  // The sizes sit on both sides of each limit: 10240 still fits the small class, 10241 moves up,
  // and 1048577 fits none. The largest 32-bit value must fail too, not wrap round to a small size.
  for (const Case& c : cases) {
    CQKPtr<IBuffer2> b;
    EXPECT_EQ(m_alloc.Allocate(c.size, b.Put()), c.hr) << c.size;
    if (c.hr == S_OK) {
      EXPECT_EQ(SizeOf(b.Get()), c.block) << c.size;
    } else {
      EXPECT_FALSE(b);
    }
  }
  // The first demand on a class made ten blocks of it.
  EXPECT_EQ(m_alloc.GetClass(10240)->GetRegisteredCount(), 10u);
  EXPECT_EQ(m_alloc.GetClass(1048576)->GetRegisteredCount(), 10u);
}

TEST_F(AllocatorTest, ClassesStayInAscendingOrder) {
  EXPECT_EQ(m_alloc.AddClass(5000), S_OK);
  // A size already present adds no class, and zero is refused, so the count ends at the fixture's
  // two plus the 5000 one.
  EXPECT_EQ(m_alloc.AddClass(10240), S_FALSE);
  EXPECT_EQ(m_alloc.AddClass(0), E_INVALIDARG);
  EXPECT_EQ(m_alloc.GetClassCount(), 3u);
  CQKPtr<IBuffer2> b;
  ASSERT_EQ(m_alloc.Allocate(300, b.Put()), S_OK);
  EXPECT_EQ(SizeOf(b.Get()), 5000u);
  b = nullptr;
  ASSERT_EQ(m_alloc.Allocate(5001, b.Put()), S_OK);
  EXPECT_EQ(SizeOf(b.Get()), 10240u);
}

TEST_F(AllocatorTest, ReallocateMovesTheBytesAndGivesTheOldBlockBack) {
  // A raw pointer, because Reallocate swaps the block in place; the reference it holds is released
  // by hand at the end.
  IBuffer2* b = nullptr;
  ASSERT_EQ(m_alloc.Reallocate(&b, 100), S_OK);  // from nothing: a plain allocation
  ASSERT_NE(b, nullptr);
  IBuffer2* first = b;
  ASSERT_EQ(m_alloc.Reallocate(&b, 10240), S_OK);
  EXPECT_EQ(b, first);  // big enough already
  uint8_t* data = nullptr;
  b->GetData(&data, nullptr);
  for (uint32_t i = 0; i < 10240; ++i) data[i] = static_cast<uint8_t>(i * 13);
  // Ten blocks were made and one is held, leaving nine free; the move to the larger class brings
  // this back to ten.
  EXPECT_EQ(m_alloc.GetClass(10240)->GetFreeCount(), 9u);
  ASSERT_EQ(m_alloc.Reallocate(&b, 10241), S_OK);
  EXPECT_NE(b, first);
  EXPECT_EQ(SizeOf(b), 1048576u);
  EXPECT_EQ(m_alloc.GetClass(10240)->GetFreeCount(), 10u);
  b->GetData(&data, nullptr);
  // Only the old block's 10240 bytes are compared; nothing is expected of the rest of the new one.
  for (uint32_t i = 0; i < 10240; ++i) ASSERT_EQ(data[i], static_cast<uint8_t>(i * 13)) << i;
  IBuffer2* kept = b;
  EXPECT_EQ(m_alloc.Reallocate(&b, 1048577), E_FAIL);
  EXPECT_EQ(b, kept);  // the old block stays on failure
  b->Release();
}

TEST_F(AllocatorTest, ResetForgetsTheClassesButNotTheBlocksInUse) {
  CQKPtr<IBuffer2> held;
  ASSERT_EQ(m_alloc.Allocate(100, held.Put()), S_OK);
  ASSERT_EQ(m_alloc.Reset(), S_OK);
  EXPECT_EQ(m_alloc.GetClassCount(), 0u);
  CQKPtr<IBuffer2> none;
  EXPECT_EQ(m_alloc.Allocate(1, none.Put()), E_FAIL);
  uint8_t* data = nullptr;
  held->GetData(&data, nullptr);
  std::memset(data, 1, 10240);  // still a whole, usable block
  held = nullptr;                // and freed with its last user (the leak check sees it)
}

TEST_F(AllocatorTest, AClassGoesWithItsLastUser) {
  // The fixture was the first user, so the class survives one DropClass, goes with the second, and
  // the third finds nothing to drop.
  EXPECT_EQ(m_alloc.AddClass(10240), S_FALSE);  // a second user
  EXPECT_EQ(m_alloc.DropClass(10240), S_OK);
  EXPECT_EQ(m_alloc.GetClassCount(), 2u);
  CQKPtr<IBuffer2> held;
  ASSERT_EQ(m_alloc.Allocate(100, held.Put()), S_OK);
  // The class is dropped while a block of it is still held; that block is released only when the
  // test ends.
  EXPECT_EQ(m_alloc.DropClass(10240), S_OK);
  EXPECT_EQ(m_alloc.GetClassCount(), 1u);
  EXPECT_EQ(m_alloc.DropClass(10240), S_FALSE);
  CQKPtr<IBuffer2> b;
  ASSERT_EQ(m_alloc.Allocate(100, b.Put()), S_OK);
  EXPECT_EQ(SizeOf(b.Get()), 1048576u);  // now the only class
}

// Returns a copy of the class's counters. An unknown size gives all zeros, so it reads like a
// class that was never used.
CBufferAllocator::ClassUsage UsageOf(CBufferAllocator& alloc, uint32_t blockSize) {
  for (const CBufferAllocator::ClassUsage& u : alloc.GetUsage())
    if (u.blockSize == blockSize) return u;
  return CBufferAllocator::ClassUsage{blockSize, 0, 0, 0, 0};
}

TEST_F(AllocatorTest, BlocksTakeTheirBytesOnlyWhenHandedOut) {
  CQKPtr<IBuffer2> b;
  ASSERT_EQ(m_alloc.Allocate(20000, b.Put()), S_OK);
  // Ten blocks made, one of them with its megabyte: the batch is not ten
  // megabytes.
  const CBufferAllocator::ClassUsage u = UsageOf(m_alloc, 1048576);
  EXPECT_EQ(u.made, 10u);
  EXPECT_EQ(u.inUse, 1u);
  // Counts idle blocks that still have their bytes; the nine others of the batch have taken none
  // yet.
  EXPECT_EQ(u.idleWhole, 0u);
  EXPECT_EQ(m_alloc.GetBytesInUse(), 1048576u);
  EXPECT_EQ(m_alloc.GetIdleBytes(), 0u);
  uint8_t* data = nullptr;
  b->GetData(&data, nullptr);
  std::memset(data, 7, 1048576);
  // A second block comes from the idle ones and takes its bytes then.
  CQKPtr<IBuffer2> c;
  ASSERT_EQ(m_alloc.Allocate(1048576, c.Put()), S_OK);
  EXPECT_EQ(SizeOf(c.Get()), 1048576u);
  EXPECT_EQ(UsageOf(m_alloc, 1048576).made, 10u);
  EXPECT_EQ(m_alloc.GetBytesInUse(), 2u * 1048576);
}

TEST_F(AllocatorTest, IdleBlocksKeepTheirBytesUpToTheCap) {
  CQKPtr<CBufferManager> cls = m_alloc.GetClass(10240);
  cls->SetIdleCap(3);
  std::vector<CQKPtr<IBuffer2>> held(25);
  for (auto& b : held) ASSERT_EQ(m_alloc.Allocate(10240, b.Put()), S_OK);
  CBufferAllocator::ClassUsage u = UsageOf(m_alloc, 10240);
  EXPECT_EQ(u.inUse, 25u);
  EXPECT_EQ(u.peakInUse, 25u);
  // 25 blocks in batches of ten take three batches, hence 30.
  EXPECT_EQ(u.made, 30u);
  held.clear();
  u = UsageOf(m_alloc, 10240);
  EXPECT_EQ(u.inUse, 0u);
  EXPECT_EQ(u.peakInUse, 25u);
  EXPECT_EQ(u.idleWhole, 3u);  // the rest gave their bytes back
  // Free blocks count with or without bytes: 3 whole and 27 emptied.
  EXPECT_EQ(cls->GetFreeCount(), 30u);
  EXPECT_EQ(m_alloc.GetIdleBytes(), 3u * 10240);
  // Handed out again, kept or emptied alike, each is whole.
  for (int round = 0; round < 2; ++round) {
    // Eight is more than the three whole blocks, so each round must also refill five emptied ones.
    held.resize(8);
    for (auto& b : held) {
      ASSERT_EQ(m_alloc.Allocate(5000, b.Put()), S_OK);
      ASSERT_EQ(SizeOf(b.Get()), 10240u);
      uint8_t* data = nullptr;
      b->GetData(&data, nullptr);
      std::memset(data, round, 10240);
    }
    EXPECT_EQ(UsageOf(m_alloc, 10240).idleWhole, 0u);
    held.clear();
    EXPECT_EQ(UsageOf(m_alloc, 10240).idleWhole, 3u);
  }
  // Both rounds were served from idle blocks, so no new batch was made.
  EXPECT_EQ(UsageOf(m_alloc, 10240).made, 30u);
}

// The cap is 2097152 divided by the block size, rounded down: 10240 gives 204.8, so 204. At
// 1048576 the division itself gives the minimum of 2.
TEST_F(AllocatorTest, TheDefaultCapIsTwoMegabytesOfEachClassAndAtLeastTwoBlocks) {
  struct Case {
    uint32_t blockSize;
    size_t cap;
  } cases[] = {{512, 4096}, {10240, 204}, {262144, 8}, {524288, 4}, {1048576, 2}};
  for (const Case& c : cases) {
    // For the two sizes the fixture already added, this only counts another user.
    m_alloc.AddClass(c.blockSize);
    EXPECT_EQ(m_alloc.GetClass(c.blockSize)->GetIdleCap(), c.cap) << c.blockSize;
  }
  // What a burst leaves behind in the largest class is at most its cap.
  std::vector<CQKPtr<IBuffer2>> burst(12);
  // Twelve blocks are in use at once; on release two keep their bytes and ten give them back.
  for (auto& b : burst) ASSERT_EQ(m_alloc.Allocate(1048576, b.Put()), S_OK);
  burst.clear();
  EXPECT_EQ(m_alloc.GetIdleBytes(), 2u * 1048576);
}

TEST_F(AllocatorTest, UsageListsEveryClassInOrder) {
  // Added last, yet it must be listed between the fixture's two classes.
  m_alloc.AddClass(65536);
  CQKPtr<IBuffer2> a, b;
  ASSERT_EQ(m_alloc.Allocate(40000, a.Put()), S_OK);
  ASSERT_EQ(m_alloc.Allocate(100, b.Put()), S_OK);
  const auto usage = m_alloc.GetUsage();
  ASSERT_EQ(usage.size(), 3u);
  EXPECT_EQ(usage[0].blockSize, 10240u);
  EXPECT_EQ(usage[1].blockSize, 65536u);
  EXPECT_EQ(usage[2].blockSize, 1048576u);
  EXPECT_EQ(usage[0].inUse, 1u);
  EXPECT_EQ(usage[1].inUse, 1u);
  EXPECT_EQ(usage[2].inUse, 0u);
  // Adding a class makes no blocks; the first batch waits for the first demand.
  EXPECT_EQ(usage[2].made, 0u);
  // Whole blocks are counted, not the 40000 and 100 bytes asked for.
  EXPECT_EQ(m_alloc.GetBytesInUse(), 65536u + 10240u);
}

}  // namespace
