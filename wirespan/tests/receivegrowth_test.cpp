// What a message pins while it is built or received: the size classes it
// moves through, a received body's storage growing with the bytes that
// really arrive (never to the announced size at once), and the same bytes
// rebuilt however the stream is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "wirespan/message.h"
#include "wirespan/messagemanager.h"
#include "wirespan/tests/wire.h"

namespace {

using wiretest::Feed;
using wiretest::Fields;
using wiretest::Pattern;
using wiretest::Wire;

// A message over an allocator with the message manager's classes.
class Growth : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t blockSize : CMessageManager::kClasses) m_alloc.AddClass(blockSize);
  }
  CQKPtr<CMessage> NewMessage() { return CQKPtr<CMessage>::Adopt(new CMessage(m_alloc)); }
  size_t LargestInUse() {
    for (const auto& u : m_alloc.GetUsage())
      if (u.blockSize == CMessageManager::kLargeClass) return u.inUse;
    return 0;
  }
  size_t LargestMade() { return m_alloc.GetClass(CMessageManager::kLargeClass)->GetRegisteredCount(); }

  CBufferAllocator m_alloc;
};

// The bound on the block of a message holding `total` bytes: twice its
// bytes, two and a half times from 4096 to 10240 bytes (the 10240-byte
// class follows the 4096-byte one).
uint64_t Bound(uint32_t total) { return total >= 4096 && total <= 10240 ? 5ull * total / 2 : 2ull * total; }

TEST_F(Growth, AppendTakesTheSmallestClassThatFits) {
  struct Case {
    uint32_t body;
    uint32_t block;
  } cases[] = {{228, 0},         {229, 512},       {484, 512},       {485, 1024},      {4068, 4096},
               {4069, 10240},    {10212, 10240},   {10213, 16384},   {16356, 16384},   {16357, 32768},
               {65508, 65536},   {65509, 131072},  {524260, 524288}, {524261, 1048576}, {MESSAGE_MAX_BODY, 1048576}};
  for (const Case& c : cases) {
    auto m = NewMessage();
    ASSERT_NE(m->Append(nullptr, c.body), nullptr) << c.body;
    EXPECT_EQ(m->GetBlockSize(), c.block) << c.body;
    if (c.block != 0) {
      EXPECT_LE(c.block, Bound(c.body + 28)) << c.body;
    }
    EXPECT_EQ(m_alloc.GetBytesInUse(), c.block) << c.body;
  }
  EXPECT_EQ(m_alloc.GetBytesInUse(), 0u);  // every block went back with its message
}

TEST_F(Growth, ASlowSenderAnnouncingTheLargestBodyHoldsNoLargeBlock) {
  Fields f;
  f.announce = true;
  f.bodyLength = MESSAGE_MAX_BODY;
  const auto body = Pattern(MESSAGE_MAX_BODY, 3);
  auto wire = Wire(f);
  wire.insert(wire.end(), body.begin(), body.end());
  auto m = NewMessage();
  // The header and 100 body bytes: all still in the message's own storage.
  ASSERT_EQ(Feed(m.Get(), std::vector<uint8_t>(wire.begin(), wire.begin() + 128), 4096), S_OK);
  uint8_t* window = nullptr;
  uint32_t want = 0;
  ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
  EXPECT_EQ(want, 128u);  // what is left of the own storage
  EXPECT_EQ(m->GetBlockSize(), 0u);
  EXPECT_EQ(m_alloc.GetBytesInUse(), 0u);
  EXPECT_EQ(LargestMade(), 0u);

  // More trickles in: the storage follows it, first into a block of 10240
  // bytes, then a class at a time, and the largest block is taken only once
  // half a megabyte has arrived.
  size_t at = 128;
  std::set<uint32_t> blocks;
  while (!m->IsComplete()) {
    ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
    ASSERT_GT(want, 0u);
    const uint32_t n = want < 3000 ? want : 3000;
    std::memcpy(window, wire.data() + at, n);
    ASSERT_EQ(m->OnReceived(n), S_OK);
    at += n;
    ASSERT_EQ(m->GetTotalLength(), at);
    // Where the socket would wait for more: the window for the next bytes
    // is already there.
    ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
    const uint32_t block = m->GetBlockSize();
    blocks.insert(block);
    ASSERT_EQ(m_alloc.GetBytesInUse(), block) << at;
    ASSERT_LE(block, std::max<uint64_t>(2ull * at, CMessage::kReceiveFirstBlock)) << at;
    if (at < 524288) {
      ASSERT_EQ(LargestInUse(), 0u) << at;
    }
  }
  EXPECT_EQ(at, wire.size());
  EXPECT_EQ(m->GetBlockSize(), 1048576u);
  EXPECT_EQ(std::memcmp(m->GetRawData(), wire.data(), wire.size()), 0);
  // 10240, then each larger class once.
  EXPECT_EQ(blocks, (std::set<uint32_t>{10240, 16384, 32768, 65536, 131072, 262144, 524288, 1048576}));
  EXPECT_EQ(LargestMade(), CBufferManager::kBatch);
}

TEST_F(Growth, ABodyUpToTheFirstBlockTakesTheClassThatFitsItRightAfterItsHeader) {
  // Such a body arrives in one window after the header and moves nowhere;
  // a larger one passes through the own storage and grows from there.
  struct Case {
    uint32_t body;
    uint32_t block;
    size_t receives;  // whole windows, the header first
  } cases[] = {{228, 0, 2},       {229, 512, 2},      {996, 1024, 2},     {4069, 10240, 2},
               {10212, 10240, 2}, {10213, 16384, 4}, {65508, 65536, 6}, {MESSAGE_MAX_BODY, 1048576, 10}};
  for (const Case& c : cases) {
    const auto wire = Wire(Fields{}, Pattern(c.body));
    auto m = NewMessage();
    size_t at = 0, receives = 0;
    while (!m->IsComplete()) {
      uint8_t* window = nullptr;
      uint32_t want = 0;
      ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
      std::memcpy(window, wire.data() + at, want);
      ASSERT_EQ(m->OnReceived(want), S_OK);
      at += want;
      ++receives;
    }
    EXPECT_EQ(m->GetBlockSize(), c.block) << c.body;
    EXPECT_EQ(receives, c.receives) << c.body;
    EXPECT_EQ(std::memcmp(m->GetRawData(), wire.data(), wire.size()), 0) << c.body;
  }
}

TEST_F(Growth, OneSplitAtEveryBytePositionRebuildsTheSameBytes) {
  // Through the own storage, the 512 to 4096 classes, 10240 and 16384.
  Fields f;
  f.code = 70;
  const auto wire = Wire(f, Pattern(12000, 9));
  for (size_t cut = 1; cut < wire.size(); ++cut) {
    auto m = NewMessage();
    size_t used = 0;
    ASSERT_EQ(Feed(m.Get(), std::vector<uint8_t>(wire.begin(), wire.begin() + static_cast<long>(cut)), 1 << 20,
                   &used),
              S_OK)
        << cut;
    ASSERT_EQ(used, cut);
    ASSERT_FALSE(m->IsComplete());
    ASSERT_EQ(Feed(m.Get(), std::vector<uint8_t>(wire.begin() + static_cast<long>(cut), wire.end()), 1 << 20, &used),
              S_OK)
        << cut;
    ASSERT_TRUE(m->IsComplete()) << cut;
    ASSERT_EQ(m->GetTotalLength(), wire.size());
    ASSERT_EQ(std::memcmp(m->GetRawData(), wire.data(), wire.size()), 0) << cut;
  }
}

TEST_F(Growth, TheLargestMessageInEveryChunkSizeAndAcrossEveryClassBoundary) {
  const auto wire = Wire(Fields{}, Pattern(MESSAGE_MAX_BODY, 5));
  // Cut on each side of every class boundary, then in fixed chunk sizes.
  std::vector<size_t> cuts;
  for (uint32_t blockSize : CMessageManager::kClasses)
    for (long d = -1; d <= 1; ++d) cuts.push_back(static_cast<size_t>(blockSize + d));
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{1000}, size_t{4096}, size_t{65536}, size_t{1} << 20}) {
    auto m = NewMessage();
    size_t at = 0;
    size_t nextCut = 0;
    while (!m->IsComplete()) {
      uint8_t* window = nullptr;
      uint32_t want = 0;
      ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
      size_t n = chunk < want ? chunk : want;
      while (nextCut < cuts.size() && cuts[nextCut] <= at) ++nextCut;
      if (nextCut < cuts.size() && at + n > cuts[nextCut]) n = cuts[nextCut] - at;
      std::memcpy(window, wire.data() + at, n);
      ASSERT_EQ(m->OnReceived(static_cast<uint32_t>(n)), S_OK);
      at += n;
    }
    ASSERT_EQ(at, wire.size()) << chunk;
    ASSERT_EQ(std::memcmp(m->GetRawData(), wire.data(), wire.size()), 0) << chunk;
  }
}

TEST_F(Growth, ReceivedBytesBeyondTheStorageAreRefused) {
  Fields f;
  f.announce = true;
  f.bodyLength = 100000;
  const auto wire = Wire(f);
  auto m = NewMessage();
  ASSERT_EQ(Feed(m.Get(), wire, 28), S_OK);
  uint8_t* window = nullptr;
  uint32_t want = 0;
  ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
  ASSERT_EQ(want, 228u);
  // More than the window is refused and counts nothing.
  EXPECT_EQ(m->OnReceived(229), E_UNEXPECTED);
  EXPECT_EQ(m->GetTotalLength(), 28u);
  ASSERT_EQ(m->OnReceived(228), S_OK);
  // The storage is full: without a new window nothing more is taken.
  EXPECT_EQ(m->OnReceived(1), E_UNEXPECTED);
  ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
  EXPECT_EQ(m->GetBlockSize(), 10240u);
  EXPECT_EQ(want, 10240u - 256u);
  EXPECT_EQ(window, m->GetRawData() + 256);
  EXPECT_EQ(m->OnReceived(want + 1), E_UNEXPECTED);
  EXPECT_EQ(m->OnReceived(want), S_OK);
}

TEST_F(Growth, AMessageGivesItsBlockBackAndTheClassKeepsABoundedSpare) {
  std::vector<CQKPtr<CMessage>> held;
  for (int i = 0; i < 40; ++i) {
    held.push_back(NewMessage());
    ASSERT_NE(held.back()->Append(nullptr, MESSAGE_MAX_BODY), nullptr);
  }
  EXPECT_EQ(m_alloc.GetBytesInUse(), 40u * 1048576);
  held.clear();
  EXPECT_EQ(m_alloc.GetBytesInUse(), 0u);
  EXPECT_EQ(m_alloc.GetIdleBytes(), uint64_t{CBufferManager::kMinIdleBlocks} * 1048576);
}

}  // namespace
