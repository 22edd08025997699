// The transport's socket: connect outcomes and limits, sends within the
// window, the retries, the receive path, and connections that must go back
// to their managers however they end.
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/net/testhooks.h"
#include "platform/net/winsock.h"
#include "platform/win32/tick.h"
#include "wirespan/listener.h"
#include "wirespan/tests/rawpeer.h"
#include "wirespan/tests/sockfixture.h"
#include "wirespan/tests/wire.h"

using namespace socktest;
using standin::Log;

namespace {

// A free loopback port nothing listens on.
uint16_t DeadPort() {
  // Listen writes the port it was given into `port`. Closing that listener at once leaves a number
  // on which nothing answers.
  uint16_t port = 0;
  rawpeer::Close(rawpeer::Listen(&port));
  return port;
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A connected transport socket and the raw peer it reached.
struct Connected {
  SockTest::Conn conn;
  int peer = -1;
  int listener = -1;
};

}  // namespace

class Sock : public SockTest {
 protected:
  // Listens before connecting, so the connect has something to reach, and returns only once
  // CONTROL_CONNECTED is logged, so tests start from the connected state. The checks are EXPECTs
  // because gtest's ASSERTs cannot be used in a function that returns a value.
  Connected ConnectToRawPeer() {
    Connected c;
    uint16_t port = 0;
    c.listener = rawpeer::Listen(&port);
    c.conn = MakeConn();
    EXPECT_EQ(S_OK, c.conn.sock->Connect(Loopback(port)));
    c.peer = rawpeer::Accept(c.listener, 5000);
    EXPECT_GE(c.peer, 0);
    EXPECT_TRUE(Log::Get().WaitCount(CONTROL_CONNECTED, 1, 5000));
    return c;
  }
  // For a connection that is still open. The close is awaited before the peer's end goes away, so
  // it is this side that ends the connection. Dropping the references comes last and lets the sock
  // return to its manager.
  void CloseBoth(Connected& c) {
    c.conn.sock->Close();
    EXPECT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, 1, 5000));
    rawpeer::Close(c.peer);
    rawpeer::Close(c.listener);
    c.conn = Conn();
  }
};

TEST_F(Sock, RefusedConnectFailsWellWithinTheLimit) {
  const uint16_t port = DeadPort();
  Conn c = MakeConn();
  const DWORD start = GetTickCount();
  ASSERT_EQ(S_OK, c.sock->Connect(Loopback(port)));
  // Starts at a value that is no state checked here, so a GetState that wrote nothing could not
  // pass for "connecting".
  int32_t state = -1;
  c.sock->GetState(&state);
  EXPECT_EQ(0, state);  // connecting
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, 1, 2500));
  // The unsigned difference stays right even if the tick count wraps between the two readings.
  EXPECT_LT(GetTickCount() - start, 2500u);
  // `before` is the state the socket was in when it closed, which tells a failed connect from the
  // end of a live connection.
  EXPECT_EQ(SOCKET_STATE_CONNECTING, Log::Get().Events().back().before);
  EXPECT_EQ(0u, Log::Get().Count(CONTROL_CONNECTED));
  c.sock->GetState(&state);
  EXPECT_EQ(3, state);
}

TEST_F(Sock, SilentTargetFailsJustAfterTheLimit) {
  const uint16_t port = DeadPort();
  // The target must be silent before Connect is called; otherwise the dead port would refuse the
  // connect and the limit would never be reached.
  zepnet::test::AddSilentTarget(LoopbackAddress(port));
  platform::testclock::Freeze();
  Conn c = MakeConn();
  ASSERT_EQ(S_OK, c.sock->Connect(Loopback(port)));
  uint32_t advanced = 0;
  // Each round gives the transport's threads 8 ms of real time, then moves the frozen clock by 20
  // ms. The cap of 4000 ends the loop after 200 rounds if no close ever comes.
  while (Log::Get().Count(CONTROL_CLOSED) == 0 && advanced < 4000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
    // Looked at after the pause and before the next advance, so a close that comes too early is
    // caught and printed with the clock value that brought it on.
    if (advanced <= CONNECT_LIMIT_MS) {
      EXPECT_EQ(0u, Log::Get().Count(CONTROL_CLOSED)) << advanced;
    }
    platform::testclock::Advance(20);
    advanced += 20;
  }
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, 1, 2000));
  EXPECT_GT(advanced, CONNECT_LIMIT_MS);
  // The slack of 200 ms is ten rounds of the loop, for a close that is noticed or logged a little
  // after the limit has passed.
  EXPECT_LE(advanced, CONNECT_LIMIT_MS + 200);
  EXPECT_EQ(SOCKET_STATE_CONNECTING, Log::Get().Events().back().before);
  zepnet::test::ClearSilentTargets();
}

TEST_F(Sock, SendingWhileConnectingSendsNothingAndACloseEndsTheConnect) {
  const uint16_t port = DeadPort();
  zepnet::test::AddSilentTarget(LoopbackAddress(port));
  Conn c = MakeConn();
  ASSERT_EQ(S_OK, c.sock->Connect(Loopback(port)));
  // The message is refused, not kept for later: the queued byte count stays 0.
  EXPECT_EQ(WIRE_SEND_NOT_CONNECTED, c.sock->Send(MakeMessage(10).Get()));
  EXPECT_EQ(0u, c.Sock()->QueuedBytes());
  // Closed while still connecting: the close decides the connect, and the
  // whole connection goes back to its managers.
  EXPECT_EQ(S_OK, c.sock->Close());
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, 1, 2000));
  EXPECT_EQ(SOCKET_STATE_CONNECTING, Log::Get().Events().back().before);
  c = Conn();
  EXPECT_TRUE(WaitUntil([&] { return AllSocksBack(); }));
  zepnet::test::ClearSilentTargets();
}

TEST_F(Sock, AConnectThatFailsAtOnceLeavesNothingBehind) {
  Conn c = MakeConn();
  // The broadcast address cannot be connected to.
  EXPECT_EQ(E_FAIL, c.sock->Connect(IpEndPoint{0xFFFFFFFFu, 9}));
  // MakeConn linked the sock and the processor to each other. A connect that fails inside the call
  // logs no close event, as the last check shows, so the test undoes the links itself before it
  // drops its references.
  UnlinkConnection(c.sock.Get(), c.processor.Get());
  c = Conn();
  EXPECT_TRUE(WaitUntil([&] { return AllSocksBack(); }));
  EXPECT_TRUE(Log::Get().Events().empty());
}

TEST_F(Sock, ConnectsOnceAndKnowsItsAddresses) {
  Connected c = ConnectToRawPeer();
  // A second Connect is refused and leaves the first connection alone: the state read below is
  // still 1.
  EXPECT_EQ(E_FAIL, c.conn.sock->Connect(Loopback(1)));
  IpEndPoint local{}, peer{}, target{};
  c.conn.sock->GetLocalEndPoint(&local);
  c.conn.sock->GetPeerEndPoint(&peer);
  c.conn.sock->GetTargetEndPoint(&target);
  EXPECT_EQ(0x7F000001u, local.address);
  EXPECT_NE(0, local.port);
  EXPECT_EQ(target, peer);
  int32_t state = -1, direction = -1;
  c.conn.sock->GetState(&state);
  c.conn.sock->GetDirection(&direction);
  EXPECT_EQ(1, state);
  EXPECT_EQ(DIRECTION_CONNECTED, direction);
  CloseBoth(c);
  EXPECT_EQ(SOCKET_STATE_CONNECTED, Log::Get().Events().back().before);
  EXPECT_EQ(1u, Log::Get().Count(CONTROL_CLOSED));
}

TEST_F(Sock, AHeaderArrivingInPiecesIsAssembled) {
  Connected c = ConnectToRawPeer();
  // Without this, TCP could hold back the small pieces and send several as one, and the header
  // would not arrive split.
  rawpeer::SetNoDelay(c.peer);
  wiretest::Fields f;
  f.code = 77;
  const auto bytes = wiretest::Wire(f, wiretest::Pattern(300));
  // Header in three pieces, body in two, each given time to be received.
  const size_t cuts[] = {0, 5, 17, 28, 150, bytes.size()};
  // Piece i runs from cuts[i] up to cuts[i + 1]: 5, 12 and 11 bytes of header, then 122 bytes of
  // body and the rest. The last entry is only an end, so the loop stops one short of it.
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    ASSERT_TRUE(rawpeer::SendAll(c.peer, bytes.data() + cuts[i], cuts[i + 1] - cuts[i]));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Code 0 in the log marks a delivered message, whatever code the message itself carries (77
  // here).
  ASSERT_TRUE(Log::Get().WaitCount(0, 1, 5000));
  std::vector<uint8_t> got;
  for (auto& e : Log::Get().Events())
    if (e.code == 0) got = e.bytes;
  EXPECT_EQ(bytes, got);
  // A second message right behind it comes whole too.
  ASSERT_TRUE(rawpeer::SendAll(c.peer, bytes.data(), bytes.size()));
  ASSERT_TRUE(Log::Get().WaitCount(0, 2, 5000));
  EXPECT_EQ(0u, Log::Get().Count(CONTROL_CLOSED));
  CloseBoth(c);
}

TEST_F(Sock, ABurstInOneWriteArrivesWholeAndInOrderUpToABadMessage) {
  Connected c = ConnectToRawPeer();
  // More messages than one loop handles before the port takes over, with
  // bodies from empty to larger than the message's own storage, and a
  // message with a bad checksum behind them.
  constexpr uint32_t kGood = 3 * CSock::kInlineReceives + 5;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<uint8_t> stream;
  for (uint32_t i = 0; i < kGood; ++i) {
    wiretest::Fields f;
    f.sequence = 1000 + i;
    // Body sizes climb by 37 and wrap at 700: 0, 37, 74 and so on up to 666 for i = 18, then 3 for
    // i = 19. Neighbouring messages thus differ in length, and a slip in the framing would show.
    sent.push_back(wiretest::Wire(f, wiretest::Pattern((i * 37) % 700)));
    stream.insert(stream.end(), sent.back().begin(), sent.back().end());
  }
  auto bad = wiretest::Wire(wiretest::Fields{}, wiretest::Pattern(16));
  bad[3] ^= 0x10;
  stream.insert(stream.end(), bad.begin(), bad.end());
  // A sound message behind the bad one. It must not be delivered, because receiving ends at the
  // first bad message.
  const auto after = wiretest::Wire(wiretest::Fields{}, wiretest::Pattern(16));
  stream.insert(stream.end(), after.begin(), after.end());
  ASSERT_TRUE(rawpeer::SendAll(c.peer, stream.data(), stream.size()));
  EXPECT_TRUE(rawpeer::WaitClosed(c.peer, 5000));
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, 1, 5000));
  std::vector<std::vector<uint8_t>> got;
  for (auto& e : Log::Get().Events())
    if (e.code == 0) got.push_back(e.bytes);
  // One comparison covers content, order and count, and shows that neither the bad message nor the
  // one after it got through.
  EXPECT_EQ(sent, got);
  rawpeer::Close(c.peer);
  rawpeer::Close(c.listener);
  c.conn = Conn();
  EXPECT_TRUE(WaitUntil([&] { return AllSocksBack(); }));
}

TEST_F(Sock, BadChecksumOrOversizedBodyClosesWithoutDelivery) {
  for (int variant = 0; variant < 2; ++variant) {
    Connected c = ConnectToRawPeer();
    wiretest::Fields f;
    // The header announces far more than the 8 bytes that follow. Adding a 28-byte header to
    // 0xFFFFFFF0 in 32 bits would wrap round to 12, so the length has to be judged before any such
    // sum.
    if (variant == 1) {
      f.announce = true;
      f.bodyLength = 0xFFFFFFF0u;
    }
    auto bytes = wiretest::Wire(f, wiretest::Pattern(8));
    if (variant == 0) bytes[3] ^= 0x10;  // the checksum no longer matches
    ASSERT_TRUE(rawpeer::SendAll(c.peer, bytes.data(), bytes.size()));
    EXPECT_TRUE(rawpeer::WaitClosed(c.peer, 5000));
    // The log keeps counting across both variants, so the second round waits for two closes.
    ASSERT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, static_cast<size_t>(variant + 1), 5000));
    EXPECT_EQ(0u, Log::Get().Count(0));
    rawpeer::Close(c.peer);
    rawpeer::Close(c.listener);
    c.conn = Conn();
    EXPECT_TRUE(WaitUntil([&] { return AllSocksBack(); }));
  }
}

TEST_F(Sock, PeerClosingReportsTheCloseOnce) {
  Connected c = ConnectToRawPeer();
  rawpeer::Close(c.peer);
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, 1, 5000));
  c.conn.sock->Close();
  c.conn.Sock()->PostClose();
  // A second report cannot be waited for, only given time to turn up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1u, Log::Get().Count(CONTROL_CLOSED));
  rawpeer::Close(c.listener);
}

TEST_F(Sock, APeerThatDoesNotReadFillsTheWindow) {
  Connected c = ConnectToRawPeer();
  // Small buffers at both ends let the system take only little data, so the backlog grows after
  // few sends.
  rawpeer::SetReceiveBuffer(c.peer, 4096);
  uintptr_t handle = 0;
  c.conn.sock->GetHandle(&handle);
  const int small = 4096;
  setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
  CQKPtr<IMessage> big = MakeMessage(512 * 1024);
  int overWindowSends = 0;
  HRESULT hr = S_OK;
  for (int i = 0; i < 100 && hr == S_OK; ++i) {
    // Taken before the call, since the send is judged by the backlog it finds. Sends that start
    // over the window are counted whatever they return, so the count includes the one that fails.
    const uint32_t backlog = c.conn.Sock()->QueuedBytes() - c.conn.Sock()->SentBytes();
    hr = c.conn.sock->Send(big.Get());
    if (backlog > SEND_WINDOW) ++overWindowSends;
  }
  EXPECT_EQ(WIRE_OVER_WINDOW, hr);
  EXPECT_EQ(static_cast<int>(SEND_OVER_WINDOW_LIMIT) + 1, overWindowSends);  // ten went out, the 11th failed
  // Every further send fails while the backlog stays over the window; the
  // connection stays open.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WIRE_OVER_WINDOW, c.conn.sock->Send(big.Get()));
  }
  int32_t state = -1;
  c.conn.sock->GetState(&state);
  EXPECT_EQ(1, state);
  big = nullptr;
  CloseBoth(c);
}

TEST_F(Sock, WouldBlockIsRetriedAndGivingUpIsAFailure) {
  Connected c = ConnectToRawPeer();
  uintptr_t handle = 0;
  c.conn.sock->GetHandle(&handle);
  platform::testclock::Freeze();
  std::atomic<bool> done{false};
  // Send holds up the calling thread while it retries, so another thread has to move the frozen
  // clock, one retry pause per real millisecond.
  std::thread clock([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      platform::testclock::Advance(SEND_RETRY_PAUSE_MS);
    }
  });
  CQKPtr<IMessage> m = MakeMessage(16);
  ASSERT_TRUE(zepnet::test::InjectSendWouldBlock(handle, 3));
  EXPECT_EQ(S_OK, c.conn.sock->Send(m.Get()));
  std::vector<uint8_t> got(m->GetTotalLength());
  EXPECT_TRUE(rawpeer::ReceiveExactly(c.peer, got.data(), got.size(), 5000));
  // Enough refusals to use up every attempt, where the three above still left one that succeeded.
  ASSERT_TRUE(zepnet::test::InjectSendWouldBlock(handle, SEND_ATTEMPTS));
  const HRESULT hr = c.conn.sock->Send(m.Get());
  EXPECT_EQ(WIRE_NOT_SENT, hr);
  EXPECT_TRUE(FAILED(hr));
  done.store(true);
  // Joined before the thaw, so no advance can come after it.
  clock.join();
  platform::testclock::Thaw();
  // The connection stays open and sends again.
  EXPECT_EQ(S_OK, c.conn.sock->Send(m.Get()));
  EXPECT_TRUE(rawpeer::ReceiveExactly(c.peer, got.data(), got.size(), 5000));
  m = nullptr;
  CloseBoth(c);
}

TEST_F(Sock, CloseIsDeliveredOutsideTheSocketsLock) {
  // On hearing of the close, the processor asks the socket something from
  // another thread and waits for the answer: that only works when the close
  // is not delivered under the socket's lock.
  Connected c = ConnectToRawPeer();
  // Shared with the detached thread, which may still be running when the hook or the test has
  // returned. The sock gets its own reference for the same reason.
  auto answered = std::make_shared<std::atomic<int>>(0);
  standin::CProcessor::OnClosedHook() = [answered](ISock* sock) {
    if (sock == nullptr) return;
    sock->AddRef();
    std::thread([sock, answered] {
      IpEndPoint p;
      sock->GetPeerEndPoint(&p);
      answered->store(1);
      sock->Release();
    }).detach();
    // The wait is bounded, so a close delivered under the lock would not hang the test for good.
    WaitUntil([&] { return answered->load() != 0; }, 2000);
  };
  c.conn.sock->Close();
  ASSERT_TRUE(Log::Get().WaitCount(CONTROL_CLOSED, 1, 5000));
  EXPECT_EQ(1, answered->load());
  // The hook is static and would otherwise act on the closes of later tests.
  standin::CProcessor::OnClosedHook() = nullptr;
  rawpeer::Close(c.peer);
  rawpeer::Close(c.listener);
  c.conn = Conn();
}
