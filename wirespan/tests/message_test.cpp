/*
 * Exercises messages on their own, without a manager: header fields and their wire positions,
 * growth of the body, size limits, and the numbering done by Finalize. The 28 header bytes lie in
 * front of the body in the same storage. Up to 228 body bytes fit the message itself, and a longer
 * body moves together with the header into a block from the allocator. Each test has a fresh
 * allocator, so free-block counts start from a known value of 10. Sequence numbers come from one
 * counter for the process, so tests compare them with each other and not with fixed values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/win32/tick.h"
#include "wirespan/message.h"
#include "wirespan/messagemanager.h"
#include "wirespan/tests/wire.h"

namespace {

using wiretest::Pattern;

// A message over an allocator of its own with the two size classes.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_alloc.AddClass(CMessageManager::kSmallClass);
    m_alloc.AddClass(CMessageManager::kLargeClass);
  }
  // Adopt takes over the reference the new object starts with instead of adding one, so the
  // message begins with a count of 1.
  CQKPtr<CMessage> NewMessage() { return CQKPtr<CMessage>::Adopt(new CMessage(m_alloc)); }
  size_t FreeBlocks(uint32_t cls) { return m_alloc.GetClass(cls)->GetFreeCount(); }

  // A fixture member, so it outlives the messages held by a test's local variables, which return
  // their blocks to it.
  CBufferAllocator m_alloc;
};

uint32_t Sequence(IMessage* m) {
  uint32_t v = 0;
  m->GetSequence(&v);
  return v;
}
uint32_t SendTick(IMessage* m) {
  uint32_t v = 0;
  m->GetSendTick(&v);
  return v;
}
uint32_t BodyLength(IMessage* m) {
  uint32_t v = 0;
  m->GetBodyLength(&v);
  return v;
}

TEST_F(MessageTest, FinalizeAnEmptyRequest) {
  platform::testclock::Freeze();  // first: the real clock must not move the value set next
  platform::testclock::SetTick(0x00ABCDEF);
  auto m = NewMessage();
  ASSERT_EQ(m->Finalize(), S_OK);
  EXPECT_TRUE(m->IsFinalized());
  EXPECT_EQ(m->GetTotalLength(), 28u);
  EXPECT_EQ(BodyLength(m.Get()), 0u);
  // The process's numbering (1 for its first request) is shared with every
  // other test of this program: only the step from one request to the next
  // is known here.
  const uint32_t first = Sequence(m.Get());
  EXPECT_NE(first, 0u);
  EXPECT_EQ(SendTick(m.Get()), 0x00ABCDEFu);
  EXPECT_TRUE(m->IsComplete());

  auto next = NewMessage();
  next->Append("abc", 3);
  next->Finalize();
  // Holds only while no other thread finalizes a request between the two calls.
  EXPECT_EQ(Sequence(next.Get()), first + 1);
  EXPECT_EQ(BodyLength(next.Get()), 3u);
  // A failed ASSERT above returns before this line; the listener that runs at the end of every
  // test thaws the clock in that case.
  platform::testclock::Thaw();
}

TEST_F(MessageTest, FinalizeAReplyKeepsSequenceAndTick) {
  auto request = NewMessage();
  request->SetCode(63);
  request->Finalize();
  const uint32_t seq = Sequence(request.Get());
  const uint32_t tick = SendTick(request.Get());

  // A reply starts from the request's 28 header bytes.
  auto reply = NewMessage();
  std::memcpy(reply->GetRawData(), request->GetRawData(), 28);
  // The flag must be set before Finalize, which would otherwise number and stamp this message as a
  // new request.
  reply->SetReply(1);
  reply->SetStatus(MESSAGE_STATUS_OK);
  reply->Append("answer", 6);
  // Moves the clock on, so that a tick stamped anew would differ from the request's.
  platform::testclock::Advance(5000);
  ASSERT_EQ(reply->Finalize(), S_OK);
  EXPECT_TRUE(reply->IsReply());
  EXPECT_EQ(Sequence(reply.Get()), seq);
  EXPECT_EQ(SendTick(reply.Get()), tick);
  EXPECT_EQ(BodyLength(reply.Get()), 6u);
  uint16_t code = 0;
  reply->GetCode(&code);
  EXPECT_EQ(code, 63);
}

TEST_F(MessageTest, HeaderFieldsRoundTrip) {
  auto m = NewMessage();
  m->SetCode(0xBEEF);
  m->SetKind(MESSAGE_KIND_KEEPALIVE);
  m->SetStatus(MESSAGE_STATUS_NOT_HANDLED);
  m->SetVersion(7, 4);
  m->SetReply(1);
  uint16_t code = 0, version = 0, minVersion = 0;
  // Starts at a value the field cannot hold, so a getter that wrote nothing would be noticed.
  int32_t kind = -1;
  uint8_t status = 0;
  m->GetCode(&code);
  m->GetKind(&kind);
  m->GetStatus(&status);
  m->GetVersion(&version, &minVersion);
  EXPECT_EQ(code, 0xBEEF);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(status, MESSAGE_STATUS_NOT_HANDLED);
  EXPECT_EQ(version, 7);
  EXPECT_EQ(minVersion, 4);
  EXPECT_TRUE(m->IsReply());
  // Either output of GetVersion may be left out, while GetCode refuses null for its only one.
  EXPECT_EQ(m->GetVersion(nullptr, &minVersion), S_OK);
  EXPECT_EQ(m->GetCode(nullptr), E_POINTER);
  // Wire positions.
  const uint8_t* raw = m->GetRawData();
  // Fields of two bytes are stored low byte first: 0xBEEF lies as EF at offset 6 and BE at 7.
  // Kind, reply flag and status take one byte each at offsets 8 to 10.
  EXPECT_EQ(raw[0], 28);
  EXPECT_EQ(raw[1], 0);
  EXPECT_EQ(raw[6], 0xEF);
  EXPECT_EQ(raw[7], 0xBE);
  EXPECT_EQ(raw[8], 2);
  EXPECT_EQ(raw[9], 1);
  EXPECT_EQ(raw[10], 2);
}

TEST_F(MessageTest, GrowingFrom200To300BytesKeepsTheData) {
  auto m = NewMessage();
  m->SetCode(64);
  const auto first = Pattern(200);
  ASSERT_NE(m->Append(first.data(), 200), nullptr);
  EXPECT_EQ(m->GetBlockSize(), 0u);  // still in the own storage
  EXPECT_EQ(m->GetBodyCapacity(), 228u);
  const auto more = Pattern(100, 99);
  // 200 + 100 = 300 is more than 228, so this call moves the message into a block. Pointers taken
  // from GetData or GetRawData before it are stale, which is why the checks fetch them again.
  uint8_t* at = m->Append(more.data(), 100);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(m->GetBlockSize(), 10240u);
  EXPECT_EQ(m->GetBodyCapacity(), 10240u - 28);
  EXPECT_EQ(m->GetTotalLength(), 328u);
  EXPECT_EQ(m->GetSize(), 300u);
  EXPECT_EQ(at, m->GetData() + 200);
  EXPECT_EQ(std::memcmp(m->GetData(), first.data(), 200), 0);
  EXPECT_EQ(std::memcmp(m->GetData() + 200, more.data(), 100), 0);
  uint16_t code = 0;
  m->GetCode(&code);
  EXPECT_EQ(code, 64);  // the header moved with the body
}

TEST_F(MessageTest, LargeBodiesTakeTheFirstClassThatFits) {
  auto m = NewMessage();
  // 10212 body bytes plus the 28 of the header fill a small block exactly.
  const auto bytes = Pattern(10240 - 28);
  ASSERT_NE(m->Append(bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr);
  EXPECT_EQ(m->GetBlockSize(), 10240u);
  ASSERT_NE(m->Append("x", 1), nullptr);  // one byte over: the large class
  EXPECT_EQ(m->GetBlockSize(), 1048576u);
  EXPECT_EQ(std::memcmp(m->GetData(), bytes.data(), bytes.size()), 0);
  EXPECT_EQ(FreeBlocks(10240), 10u);  // the small block went back
}

TEST_F(MessageTest, AppendUpToTheLimitAndNotBeyond) {
  auto m = NewMessage();
  ASSERT_NE(m->Append(nullptr, MESSAGE_MAX_BODY), nullptr);
  EXPECT_EQ(m->GetTotalLength(), MESSAGE_MAX_SIZE);
  // A refused append must leave the length as it was.
  EXPECT_EQ(m->Append("x", 1), nullptr);
  EXPECT_EQ(m->GetTotalLength(), MESSAGE_MAX_SIZE);

  // The large values probe 32-bit overflow. In the last case 100 + 0xFFFFFFFF wraps to 99, and in
  // the third the body sum just fits but adding the 28 header bytes wraps to 27. A check on such
  // sums would take the request for a small one.
  struct Case {
    uint32_t held;
    uint32_t append;
  } cases[] = {{0, MESSAGE_MAX_BODY + 1}, {0, 0xFFFFFFFFu}, {100, 0xFFFFFFFFu - 100}, {100, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    auto n = NewMessage();
    if (c.held != 0) n->Append(nullptr, c.held);
    const uint32_t total = n->GetTotalLength();
    EXPECT_EQ(n->Append(nullptr, c.append), nullptr) << c.held << "+" << c.append;
    EXPECT_EQ(n->GetTotalLength(), total);
    EXPECT_EQ(n->GetBlockSize(), 0u);
    // Each amount in the table is above 228, so E_FAIL is expected every time.
    EXPECT_EQ(n->Reserve(c.append), c.append > 228 ? E_FAIL : S_OK);
  }
}

TEST_F(MessageTest, AppendWithoutDataGivesZerosEvenInAReusedBlock) {
  auto m = NewMessage();
  // Filled with 0xFF so that bytes left over in the block would show up among the expected zeros.
  const std::vector<uint8_t> ones(5000, 0xFF);
  m->Append(ones.data(), 5000);
  m->Reset();  // the block goes back with its bytes
  uint8_t* at = m->Append(nullptr, 5000);  // and comes back for this
  ASSERT_NE(at, nullptr);
  EXPECT_TRUE(std::all_of(at, at + 5000, [](uint8_t b) { return b == 0; }));
}

// A write may end exactly at the body's end but not extend it: offset 4 with size 0 passes, while
// 2 + 3 = 5 fails on a body of 4. Offset 0xFFFFFFFF with size 2 would wrap to 1, so the range test
// must not rest on the plain sum.
TEST_F(MessageTest, WriteAndTruncateStayInsideTheBody) {
  auto m = NewMessage();
  m->Append("abcd", 4);
  struct Case {
    uint32_t offset, size;
    bool ok;
  } writes[] = {{0, 4, true}, {1, 3, true}, {2, 3, false}, {4, 0, true}, {5, 0, false}, {0xFFFFFFFFu, 2, false}};
  for (const Case& c : writes) {
    uint8_t* at = m->Write(c.offset, "WXYZ", c.size);
    EXPECT_EQ(at != nullptr, c.ok) << c.offset << "," << c.size;
    if (at != nullptr) {
      EXPECT_EQ(at, m->GetData() + c.offset);
    }
  }
  EXPECT_EQ(m->GetSize(), 4u);
  // Truncate only shortens; asking for more than the body holds fails.
  EXPECT_EQ(m->Truncate(5), E_FAIL);
  EXPECT_EQ(m->Truncate(4), S_OK);
  EXPECT_EQ(m->Truncate(1), S_OK);
  EXPECT_EQ(m->GetTotalLength(), 29u);
  EXPECT_EQ(m->Truncate(0), S_OK);
  // Cutting the body to nothing keeps the header in the total, unlike a message that never had a
  // body, whose total is 0 until Finalize.
  EXPECT_EQ(m->GetTotalLength(), 28u);

  auto empty = NewMessage();
  EXPECT_EQ(empty->GetSize(), 0u);
  EXPECT_EQ(empty->Write(0, "a", 1), nullptr);
  EXPECT_EQ(empty->Truncate(0), S_OK);
  EXPECT_EQ(empty->GetTotalLength(), 0u);
}

TEST_F(MessageTest, InterfacesShareOneObjectAndCount) {
  auto m = NewMessage();
  IMessage* asMessage = m.Get();
  CQKPtr<IQKUnknown> unknown;
  ASSERT_EQ(asMessage->QueryInterface(IQKUnknown::Iid(), unknown.PutVoid()), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(static_cast<IMessage*>(m.Get())));
  CQKPtr<IBufferBuilder> body;
  ASSERT_EQ(asMessage->GetBufferBuilder(body.Put()), S_OK);
  EXPECT_EQ(body.Get(), static_cast<IBufferBuilder*>(m.Get()));
  CQKPtr<IManaged> managed = m.Query<IManaged>();
  ASSERT_TRUE(managed);
  // One reference each for m, unknown, body and managed.
  EXPECT_EQ(managed->GetRefCount(), 4);
  const QKIID other{"IBuffer!QKIID"};
  // Its own address serves as a recognizable non-null value, which shows that a failed query
  // leaves the output untouched.
  void* out = &out;
  EXPECT_EQ(asMessage->QueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, &out);
  // A separately built id must match as well, so ids are compared by content and not by address.
  const QKIID byText{"IMessage!QKIID"};
  CQKPtr<IMessage> again;
  EXPECT_EQ(managed->QueryInterface(byText, again.PutVoid()), S_OK);
  EXPECT_EQ(again.Get(), asMessage);
}

TEST_F(MessageTest, ResetHeaderGivesAnAttachedBlockBack) {
  auto m = NewMessage();
  m->Append(nullptr, 1000);
  EXPECT_EQ(FreeBlocks(10240), 9u);
  m->SetKind(2);
  m->SetReply(1);
  // Besides the fields this drops the body and its block: the class is back at 10 free blocks and
  // the capacity at the 228 bytes of the own storage.
  ASSERT_EQ(m->ResetHeader(), S_OK);
  EXPECT_EQ(FreeBlocks(10240), 10u);
  EXPECT_EQ(m->GetTotalLength(), 0u);
  EXPECT_EQ(m->GetBodyCapacity(), 228u);
  EXPECT_FALSE(m->IsReply());
  int32_t kind = -1;
  m->GetKind(&kind);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(m->GetRawData()[0], 28);
}

TEST_F(MessageTest, ReleaseBufferEmptiesAMessageThatHadABlock) {
  auto m = NewMessage();
  m->Append(nullptr, 1000);
  // The length has to go with the block: 1028 bytes would reach far beyond the 256 of the own
  // storage.
  ASSERT_EQ(m->ReleaseBuffer(), S_OK);
  EXPECT_EQ(m->GetTotalLength(), 0u);  // never pointing past the own storage
  EXPECT_EQ(m->GetSize(), 0u);
  auto small = NewMessage();
  small->Append("abc", 3);
  ASSERT_EQ(small->ReleaseBuffer(), S_OK);  // no block: nothing changes
  EXPECT_EQ(small->GetSize(), 3u);
}

TEST_F(MessageTest, ConcurrentRequestsGetDistinctSequences) {
  constexpr int kThreads = 4, kEach = 500;
  // Sized before the threads start, so each can append to its own vector without a lock.
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value, because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      auto m = NewMessage();
      for (int i = 0; i < kEach; ++i) {
        // Makes the message a fresh request, so that each Finalize draws a new number.
        m->Reset();
        m->Finalize();
        seen[t].push_back(Sequence(m.Get()));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint32_t> all;
  for (auto& v : seen) all.insert(v.begin(), v.end());
  // Distinct and without gaps: one unbroken run of the shared numbering.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  // With 2000 distinct values, a span of exactly 2000 leaves no room for a gap, for example 11 to
  // 2010. It relies on no other thread numbering requests meanwhile.
  EXPECT_EQ(*all.rbegin() - *all.begin() + 1, uint32_t{kThreads * kEach});
}

}  // namespace
