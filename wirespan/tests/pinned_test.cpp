// What a hostile peer can pin through a real socket: a slow sender holds a
// block the size of what it sent, not of what it announced; a peer that
// never reads pins blocks within twice the backlog the send window counts.
#include <algorithm>
#include <thread>

#include "platform/net/winsock.h"
#include "wirespan/tests/rawpeer.h"
#include "wirespan/tests/sockfixture.h"
#include "wirespan/tests/wire.h"

using namespace socktest;
using standin::Log;

namespace {

CBufferAllocator::ClassUsage UsageOf(uint32_t blockSize) {
  for (const auto& u : CBufferAllocator::Instance().GetUsage())
    if (u.blockSize == blockSize) return u;
  return CBufferAllocator::ClassUsage{blockSize, 0, 0, 0, 0};
}

uint64_t BytesInUse() { return CBufferAllocator::Instance().GetBytesInUse(); }

class Pinned : public SockTest {
 protected:
  void Connect() {
    uint16_t port = 0;
    m_listener = rawpeer::Listen(&port);
    m_conn = MakeConn();
    ASSERT_EQ(S_OK, m_conn.sock->Connect(Loopback(port)));
    m_peer = rawpeer::Accept(m_listener, 5000);
    ASSERT_GE(m_peer, 0);
    ASSERT_TRUE(Log::Get().WaitCount(CONTROL_CONNECTED, 1, 5000));
  }
  void CloseBoth() {
    m_conn.sock->Close();
    EXPECT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, 1, 5000));
    rawpeer::Close(m_peer);
    rawpeer::Close(m_listener);
    m_conn = Conn();
  }

  Conn m_conn;
  int m_peer = -1;
  int m_listener = -1;
};

}  // namespace

TEST_F(Pinned, ASlowSenderHoldsABlockTheSizeOfWhatItSent) {
  Connect();
  rawpeer::SetNoDelay(m_peer);
  wiretest::Fields f;
  f.announce = true;
  f.bodyLength = MESSAGE_MAX_BODY;
  auto bytes = wiretest::Wire(f);
  const auto body = wiretest::Pattern(5000);
  bytes.insert(bytes.end(), body.begin(), body.end());
  // The header announcing a whole megabyte, then 5000 bytes of it: the
  // message has moved into the 10240-byte class and no further.
  ASSERT_TRUE(rawpeer::SendAll(m_peer, bytes.data(), bytes.size()));
  ASSERT_TRUE(WaitUntil([] { return UsageOf(10240).inUse == 1; }));
  EXPECT_EQ(0u, UsageOf(1048576).inUse);
  EXPECT_EQ(0u, UsageOf(1048576).made);
  EXPECT_EQ(10240u, BytesInUse());
  EXPECT_EQ(0u, Log::Get().Count(0));  // nothing delivered
  // The peer goes: the block goes back with the connection.
  rawpeer::Close(m_peer);
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, 1, 5000));
  rawpeer::Close(m_listener);
  m_conn = Conn();
  EXPECT_TRUE(WaitUntil([] { return BytesInUse() == 0; }));
}

TEST_F(Pinned, APeerThatNeverReadsPinsWithinTwiceTheBacklog) {
  Connect();
  rawpeer::SetReceiveBuffer(m_peer, 4096);
  uintptr_t handle = 0;
  m_conn.sock->GetHandle(&handle);
  const int small = 4096;
  setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
  // Replies just above the 10240-byte class, each a message of its own, sent
  // until the window refuses them.
  constexpr uint32_t kBody = 10240 - 27;
  HRESULT hr = S_OK;
  int sends = 0;
  for (; sends < 1000 && hr == S_OK; ++sends) {
    CQKPtr<IMessage> m = MakeMessage(kBody);
    hr = m_conn.sock->Send(m.Get());
  }
  ASSERT_EQ(WIRE_OVER_WINDOW, hr);
  // Once the backlog holds still, what is pinned is what it counts, within
  // the factor of the size classes.
  uint64_t pinned = 0;
  uint32_t backlog = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const uint32_t before = m_conn.Sock()->QueuedBytes() - m_conn.Sock()->SentBytes();
    pinned = BytesInUse();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    backlog = m_conn.Sock()->QueuedBytes() - m_conn.Sock()->SentBytes();
    return backlog == before && pinned == BytesInUse();
  }));
  std::printf("%d sends; backlog %u bytes, blocks in use %llu bytes\n", sends, backlog,
              static_cast<unsigned long long>(pinned));
  EXPECT_GT(backlog, SEND_WINDOW);
  EXPECT_GT(pinned, 0u);
  EXPECT_LE(pinned, 2ull * backlog);
  EXPECT_LE(pinned, 2ull * (SEND_WINDOW + (SEND_OVER_WINDOW_LIMIT + 1u) * (kBody + 28)));
  EXPECT_EQ(0u, UsageOf(1048576).made);
  CloseBoth();
  EXPECT_TRUE(WaitUntil([] { return BytesInUse() == 0; }));
}
