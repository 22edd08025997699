/*
 * Drives the receive side of CMessage without a socket. A test builds wire bytes with Wire, then
 * lets Feed push them in chunks or plays the reader itself: ask GetReceiveWindow where to write
 * and how much is wanted, copy, and report the count to OnReceived. A new window has to be asked
 * for once the bytes outgrow the storage at hand. The fixture's allocator supplies the blocks, and
 * its counts show whether a header alone caused an allocation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/pooled.h"
#include "wirespan/message.h"
#include "wirespan/messagemanager.h"
#include "wirespan/tests/wire.h"

namespace {

using wiretest::Feed;
using wiretest::Fields;
using wiretest::Pattern;
using wiretest::Wire;

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_alloc.AddClass(CMessageManager::kSmallClass);
    m_alloc.AddClass(CMessageManager::kLargeClass);
  }
  CQKPtr<CMessage> NewMessage() { return CQKPtr<CMessage>::Adopt(new CMessage(m_alloc)); }
  // Blocks taken from the allocator so far (a class that was never asked
  // made none).
  size_t BlocksMade() {
    return m_alloc.GetClass(10240)->GetRegisteredCount() + m_alloc.GetClass(1048576)->GetRegisteredCount();
  }

  // Handed to each message NewMessage makes; as a fixture member it outlives them, since they are
  // locals of the test bodies.
  CBufferAllocator m_alloc;
};

TEST_F(ReceiveTest, HeaderAndBodyInEveryChunkSize) {
  Fields f;
  f.code = 63;
  f.reply = 1;
  const auto body = Pattern(40);
  const auto wire = Wire(f, body);
  // From one byte at a time up to the whole header in one piece. The total expected below is 28
  // header bytes plus 40 of body, 68.
  for (size_t chunk = 1; chunk <= 28; ++chunk) {
    auto m = NewMessage();
    size_t used = 0;
    ASSERT_EQ(Feed(m.Get(), wire, chunk, &used), S_OK) << chunk;
    EXPECT_TRUE(m->IsComplete()) << chunk;
    EXPECT_EQ(used, wire.size());
    EXPECT_EQ(m->GetTotalLength(), 68u);
    EXPECT_EQ(m->GetSize(), 40u);
    EXPECT_EQ(std::memcmp(m->GetData(), body.data(), 40), 0);
    uint16_t code = 0;
    m->GetCode(&code);
    EXPECT_EQ(code, 63);
    EXPECT_TRUE(m->IsReply());
  }
}

TEST_F(ReceiveTest, HeaderInEveryTwoPartSplit) {
  const auto wire = Wire(Fields{});
  // Stops at 27 so that the second part has at least one byte. With first = 10, the next window
  // must start at offset 10 and want 18.
  for (uint32_t first = 1; first < 28; ++first) {
    auto m = NewMessage();
    uint8_t* window = nullptr;
    uint32_t want = 0;
    ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
    EXPECT_EQ(want, 28u);
    std::memcpy(window, wire.data(), first);
    ASSERT_EQ(m->OnReceived(first), S_OK);
    EXPECT_FALSE(m->IsComplete());
    ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
    EXPECT_EQ(want, 28u - first);
    EXPECT_EQ(window, m->GetRawData() + first);
    std::memcpy(window, wire.data() + first, want);
    ASSERT_EQ(m->OnReceived(want), S_OK);
    EXPECT_TRUE(m->IsComplete());  // empty body: complete at the header
  }
}

// Tries 28 * 8 = 224 damaged headers, one flipped bit in each. The first 27 bytes must be accepted
// even when the damaged one is among them, because a header is judged only when it is whole.
TEST_F(ReceiveTest, AnyOneBitFlipFailsAtTheLastHeaderByte) {
  const auto good = Wire(Fields{});
  for (size_t byte = 0; byte < 28; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      auto wire = good;
      wire[byte] ^= static_cast<uint8_t>(1u << bit);
      auto m = NewMessage();
      for (size_t i = 0; i < 27; ++i) {
        uint8_t* window = nullptr;
        ASSERT_EQ(m->GetReceiveWindow(&window, nullptr), S_OK);
        *window = wire[i];
        ASSERT_EQ(m->OnReceived(1), S_OK) << byte << "/" << bit << " at " << i;
      }
      uint8_t* window = nullptr;
      ASSERT_EQ(m->GetReceiveWindow(&window, nullptr), S_OK);
      *window = wire[27];
      // Takes any error code: a bad field gives E_INVALIDARG and a bad checksum E_FAIL, and which
      // of them is found first does not matter here.
      EXPECT_TRUE(FAILED(m->OnReceived(1))) << byte << "/" << bit;
      EXPECT_EQ(m->GetTotalLength(), 27u);  // nothing counted
      EXPECT_FALSE(m->IsComplete());
    }
  }
}

TEST_F(ReceiveTest, AnnouncedBodyLengthsAgainstTheLimit) {
  struct Case {
    uint32_t length;
    HRESULT header;
  } cases[] = {
      {0, S_OK},
      {228, S_OK},
      {MESSAGE_MAX_BODY, S_OK},          // 1048548: a whole message of 1048576 bytes
      {MESSAGE_MAX_BODY + 1, E_INVALIDARG},  // 1048549
      {0xFFFFFFE4u, E_INVALIDARG},       // 28 + this wraps to 0 in 32 bits
      {0xFFFFFFFFu, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    Fields f;
    f.announce = true;
    f.bodyLength = c.length;
    const auto wire = Wire(f);
    auto m = NewMessage();
    const size_t blocksBefore = BlocksMade();
    size_t used = 0;
    // Only the 28 header bytes are fed; the announced body is not sent.
    EXPECT_EQ(Feed(m.Get(), wire, 28, &used), c.header) << c.length;
    if (c.header == S_OK) {
      uint8_t* window = nullptr;
      uint32_t want = 0;
      ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
      // The window is what the own storage holds: nothing is sized from the
      // announced length before its bytes arrive.
      EXPECT_EQ(want, std::min<uint32_t>(c.length, 228));
      EXPECT_EQ(window, m->GetRawData() + 28);
      EXPECT_EQ(m->GetBlockSize(), 0u);
      EXPECT_EQ(BlocksMade(), blocksBefore);
      if (c.length > 0) std::memset(window, 0xAB, want);  // the whole window is writable
    } else {
      // The header came as one chunk, so its refusal leaves none of the 28 bytes counted. Fed byte
      // by byte, the first 27 would stay counted.
      EXPECT_EQ(used, 0u);
      EXPECT_EQ(m->GetTotalLength(), 0u);  // the refused header changed nothing
      EXPECT_EQ(BlocksMade(), blocksBefore);  // and nothing was allocated for it
    }
  }
}

TEST_F(ReceiveTest, HeaderFieldsOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    Fields f;
    HRESULT expected;
  };
  std::vector<Case> cases;
  cases.push_back({"data", Fields{}, S_OK});
  Fields keepalive;
  keepalive.kind = MESSAGE_KIND_KEEPALIVE;
  keepalive.code = 1;
  cases.push_back({"keep-alive", keepalive, S_OK});
  Fields control;
  control.kind = MESSAGE_KIND_CONTROL;
  cases.push_back({"control from the wire", control, E_INVALIDARG});
  Fields unknownKind;
  unknownKind.kind = 3;
  cases.push_back({"unknown kind", unknownKind, E_INVALIDARG});
  Fields shortHeader;
  shortHeader.headerLength = 27;
  cases.push_back({"header length", shortHeader, E_INVALIDARG});
  for (const Case& c : cases) {
    auto m = NewMessage();
    // Chunks of 5 do not divide the header evenly: five of them make 25 bytes, and the last 3
    // decide the result.
    EXPECT_EQ(Feed(m.Get(), Wire(c.f), 5), c.expected) << c.what;
    EXPECT_EQ(m->IsComplete(), c.expected == S_OK) << c.what;
  }
  auto wire = Wire(Fields{});
  // Flipped after Wire has built the header, and told apart from the field cases above by its
  // result, E_FAIL instead of E_INVALIDARG.
  wire[24] ^= 0x80;
  auto m = NewMessage();
  EXPECT_EQ(Feed(m.Get(), wire, 28), E_FAIL);  // a checksum mismatch
}

// 28 + 3000 = 3028 bytes outgrow the own storage, and 10240 is the smaller of the two classes this
// fixture adds.
TEST_F(ReceiveTest, ABodyThatNeedsABlock) {
  const auto body = Pattern(3000);
  const auto wire = Wire(Fields{}, body);
  auto m = NewMessage();
  ASSERT_EQ(Feed(m.Get(), wire, 7), S_OK);
  ASSERT_TRUE(m->IsComplete());
  EXPECT_EQ(m->GetBlockSize(), 10240u);
  EXPECT_EQ(m->GetSize(), 3000u);
  EXPECT_EQ(std::memcmp(m->GetData(), body.data(), 3000), 0);
  EXPECT_EQ(std::memcmp(m->GetRawData(), wire.data(), 28), 0);  // the header moved into the block
  uint8_t* window = nullptr;
  // Starts at 99 so that the 0 checked below must come from the call.
  uint32_t want = 99;
  ASSERT_EQ(m->GetReceiveWindow(&window, &want), S_OK);
  EXPECT_EQ(want, 0u);  // complete: nothing more is wanted
}

TEST_F(ReceiveTest, CountsBeyondTheWindowAreRefused) {
  auto m = NewMessage();
  // The own storage has room for 29 bytes, but until the header is whole the limit is what the
  // header still lacks, here 28.
  EXPECT_EQ(m->OnReceived(29), E_INVALIDARG);
  EXPECT_EQ(m->OnReceived(0), S_OK);
  const auto wire = Wire(Fields{}, Pattern(10));
  uint8_t* window = nullptr;
  m->GetReceiveWindow(&window, nullptr);
  std::memcpy(window, wire.data(), 20);
  ASSERT_EQ(m->OnReceived(20), S_OK);
  EXPECT_EQ(m->OnReceived(9), E_INVALIDARG);  // 8 header bytes are wanted
  EXPECT_EQ(m->GetTotalLength(), 20u);
  m->GetReceiveWindow(&window, nullptr);
  std::memcpy(window, wire.data() + 20, 8);
  ASSERT_EQ(m->OnReceived(8), S_OK);
  EXPECT_EQ(m->OnReceived(11), E_INVALIDARG);  // the body is 10 bytes
  // Needs no new window, as 28 + 10 = 38 bytes fit the own storage. The body bytes were not
  // written, because only the counting is under test.
  EXPECT_EQ(m->OnReceived(10), S_OK);
  EXPECT_TRUE(m->IsComplete());
  EXPECT_EQ(m->OnReceived(1), E_INVALIDARG);
}

TEST_F(ReceiveTest, BodyBytesWithoutAWindowAreRefused) {
  Fields f;
  f.announce = true;
  // 1000 exceeds the 228 bytes free after the header. The 500 reported below are within the
  // announced length but have no storage, which gives E_UNEXPECTED, where a count past the
  // announced end gives E_INVALIDARG.
  f.bodyLength = 1000;
  const auto wire = Wire(f);
  auto m = NewMessage();
  uint8_t* window = nullptr;
  m->GetReceiveWindow(&window, nullptr);
  std::memcpy(window, wire.data(), 28);
  ASSERT_EQ(m->OnReceived(28), S_OK);
  // The body would not fit the own storage, and no window was asked for.
  EXPECT_EQ(m->OnReceived(500), E_UNEXPECTED);
  EXPECT_EQ(m->GetTotalLength(), 28u);
}

TEST_F(ReceiveTest, TwoMessagesBackToBackThroughOneRecycledObject) {
  CQKPtr<CMessageManager> manager = CreatePooled<CMessageManager>(m_alloc);
  auto first = Wire(Fields{}, Pattern(300));
  Fields second;
  second.code = 64;
  const auto secondWire = Wire(second, Pattern(5));
  first.insert(first.end(), secondWire.begin(), secondWire.end());

  size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    // Released at the end of each turn, before the next GetObject, so the manager is free to hand
    // out the same object again.
    CQKPtr<IMessage> m;
    ASSERT_EQ(manager->GetObject(IMessage::Iid(), m.PutVoid()), S_OK);
    std::vector<uint8_t> rest(first.begin() + static_cast<long>(at), first.end());
    size_t used = 0;
    // The first message is 328 bytes, 25 chunks of 13 and 3 more, so its last chunk must be cut
    // short. Taking all 13 would swallow 10 bytes of the second message, and the final position
    // would not add up to 361.
    ASSERT_EQ(Feed(m.Get(), rest, 13, &used), S_OK);
    ASSERT_TRUE(m->IsComplete());
    at += used;
  }
  EXPECT_EQ(at, first.size());
  manager->Clear();
}

}  // namespace
