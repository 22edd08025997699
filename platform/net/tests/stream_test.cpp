// Overlapped receive and send on a connected pair: completions, byte counts,
// order, partial writes, end of stream, and close with operations pending.
#include <cstring>
#include <thread>
#include <vector>

#include "platform/net/tests/nettest.h"

using namespace nettest;

namespace {

constexpr ULONG_PTR kClientKey = 0xC1, kServerKey = 0x5E;

class NetStream : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(nullptr, port);
    pair = Connect(port, kClientKey, kServerKey);
  }
  void TearDown() override {
    Close(pair);
    // Aborted completions of the close are left in the port; closing it
    // drops them.
    CloseHandle(port);
    NetTest::TearDown();
  }
  HANDLE port = nullptr;
  Pair pair;
};

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

}  // namespace

TEST_F(NetStream, SendAndReceiveCompleteWithByteCounts) {
  Io rx, tx;
  EXPECT_EQ(WSA_IO_PENDING, PostReceive(pair.server, rx, 100));
  EXPECT_EQ(1u, zepnet::test::PendingOperationCount());
  tx.data = "hello, world";
  int r = PostSend(pair.client, tx);
  EXPECT_EQ(0, r);  // a small send leaves at once; its packet still comes
  bool sawSend = false, sawReceive = false;
  for (int i = 0; i < 2; ++i) {
    Completion c = Dequeue(port);
    ASSERT_TRUE(c.ok);
    if (c.ov == &tx.ov) {
      EXPECT_EQ(kClientKey, c.key);
      EXPECT_EQ(12u, c.bytes);
      sawSend = true;
    } else {
      ASSERT_EQ(&rx.ov, c.ov);
      EXPECT_EQ(kServerKey, c.key);
      // A receive completes with what arrived, not the size it asked for.
      EXPECT_EQ(12u, c.bytes);
      EXPECT_EQ("hello, world", rx.data.substr(0, c.bytes));
      EXPECT_EQ(12u, rx.ov.InternalHigh);
      EXPECT_EQ(0u, rx.ov.Internal);
      sawReceive = true;
    }
  }
  EXPECT_TRUE(sawSend && sawReceive);
  EXPECT_EQ(0u, zepnet::test::PendingOperationCount());
}

TEST_F(NetStream, ReceiveOfDataAlreadyThereCompletesAtOnce) {
  ASSERT_EQ(5, send(pair.client, "abcde", 5, 0));
  Io rx;
  // Wait until the bytes are in (select on the server end).
  FD_SET r;
  FD_ZERO(&r);
  FD_SET(pair.server, &r);
  timeval tv{5, 0};
  ASSERT_EQ(1, select(0, &r, nullptr, nullptr, &tv));
  EXPECT_EQ(0, PostReceive(pair.server, rx, 3));
  Completion c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(3u, c.bytes);
  EXPECT_EQ(0, PostReceive(pair.server, rx, 3));
  c = Dequeue(port);
  EXPECT_EQ(2u, c.bytes);
  EXPECT_EQ("de", rx.data.substr(0, 2));
}

TEST_F(NetStream, EndOfStreamCompletesWithZeroBytes) {
  Io rx;
  EXPECT_EQ(WSA_IO_PENDING, PostReceive(pair.server, rx, 10));
  EXPECT_EQ(0, shutdown(pair.client, SD_SEND));
  Completion c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(&rx.ov, c.ov);
  EXPECT_EQ(0u, c.bytes);
  // And again at once.
  EXPECT_EQ(0, PostReceive(pair.server, rx, 10));
  EXPECT_EQ(0u, Dequeue(port).bytes);
}

TEST_F(NetStream, ResetPeerFailsTheReceive) {
  Io rx;
  EXPECT_EQ(WSA_IO_PENDING, PostReceive(pair.server, rx, 10));
  closesocket(pair.client);  // linger {1, 0}: a reset
  pair.client = INVALID_SOCKET;
  Completion c = Dequeue(port);
  EXPECT_EQ(&rx.ov, c.ov);
  // Either a reset or an orderly end, depending on timing; never a hang.
  if (!c.ok) {
    EXPECT_EQ(static_cast<DWORD>(WSAECONNRESET), c.error);
  }
  EXPECT_EQ(0u, c.bytes);
}

TEST_F(NetStream, ReceivesCompleteInPostOrder) {
  Io rx[3];
  for (Io& io : rx) EXPECT_EQ(WSA_IO_PENDING, PostReceive(pair.server, io, 4));
  ASSERT_EQ(12, send(pair.client, "aaaabbbbcccc", 12, 0));
  // One segment arrives; the reactor hands it out to the receives in order.
  std::string joined;
  for (Io& io : rx) {
    Completion c = Dequeue(port);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(&io.ov, c.ov);
    EXPECT_EQ(4u, c.bytes);
    joined += io.data.substr(0, c.bytes);
  }
  EXPECT_EQ("aaaabbbbcccc", joined);
}

// Large sends against a reader that takes its time: every send completes
// only when all its bytes are out, in post order, and the bytes arrive intact.
TEST_F(NetStream, LargeSendsWithPartialWritesCompleteInOrder) {
  int small = 65536;
  setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof(small));
  setsockopt(pair.server, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof(small));
  constexpr int kSends = 6;
  constexpr size_t kSize = 300000;
  std::vector<Io> tx(kSends);
  std::string expected;
  for (int i = 0; i < kSends; ++i) {
    tx[i].data = Pattern(kSize, static_cast<unsigned>(i));
    expected += tx[i].data;
    int r = PostSend(pair.client, tx[i]);
    EXPECT_TRUE(r == 0 || r == WSA_IO_PENDING) << r;
  }
  EXPECT_GT(zepnet::test::PendingOperationCount(), 0u);  // the socket buffer cannot hold it all

  // A slow reader on its own thread, with blocking receives.
  std::string got;
  std::thread reader([&] {
    ULONG off = 0;
    ioctlsocket(pair.server, FIONBIO, &off);
    std::vector<char> chunk(4096);
    while (got.size() < expected.size()) {
      int n = recv(pair.server, chunk.data(), static_cast<int>(chunk.size()), 0);
      if (n <= 0) return;
      got.append(chunk.data(), static_cast<size_t>(n));
      if (got.size() % 65536 < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < kSends; ++i) {
    Completion c = Dequeue(port);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(&tx[i].ov, c.ov) << "send " << i << " out of order";
    EXPECT_EQ(kSize, c.bytes);
  }
  reader.join();
  EXPECT_TRUE(got == expected);
}

TEST_F(NetStream, CloseAbortsEveryPendingOperationOnce) {
  int small = 4096;
  setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof(small));
  setsockopt(pair.server, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof(small));
  // On the client: a receive and three sends that cannot all leave.
  Io rx;
  EXPECT_EQ(WSA_IO_PENDING, PostReceive(pair.client, rx, 64));
  std::vector<Io> tx(3);
  int sent = 0;
  for (Io& io : tx) {
    io.data = Pattern(4 << 20, 1);
    int r = PostSend(pair.client, io);
    ASSERT_TRUE(r == 0 || r == WSA_IO_PENDING);
    if (r == 0) ++sent;
  }
  EXPECT_EQ(0, sent);
  EXPECT_EQ(4u, zepnet::test::PendingOperationCount());
  // Closing never blocks, whatever is queued.
  EXPECT_EQ(0, closesocket(pair.client));
  pair.client = INVALID_SOCKET;
  EXPECT_EQ(0u, zepnet::test::PendingOperationCount());
  std::vector<int> seen(4, 0);
  for (int i = 0; i < 4; ++i) {
    Completion c = Dequeue(port);
    ASSERT_FALSE(c.ok);
    ASSERT_NE(nullptr, c.ov);
    EXPECT_EQ(ERROR_OPERATION_ABORTED, c.error);
    EXPECT_EQ(kClientKey, c.key);
    EXPECT_EQ(ERROR_OPERATION_ABORTED, c.ov->Internal);
    if (c.ov == &rx.ov) ++seen[0];
    for (int k = 0; k < 3; ++k)
      if (c.ov == &tx[k].ov) ++seen[k + 1];
  }
  EXPECT_EQ(std::vector<int>(4, 1), seen);
  // Nothing more.
  EXPECT_EQ(WAIT_TIMEOUT, Dequeue(port, 50).error);
}

TEST_F(NetStream, ImmediateErrorsGiveNoPacket) {
  Io io;
  io.data = "x";
  // Not associated with any port.
  SOCKET lone = StreamSocket();
  EXPECT_EQ(WSAEINVAL, PostReceive(lone, io, 1));
  closesocket(lone);
  // After our own shutdown, a send fails at once.
  EXPECT_EQ(0, shutdown(pair.client, SD_SEND));
  EXPECT_EQ(WSAESHUTDOWN, PostSend(pair.client, io));
  // A completion routine is not supported.
  WSABUF b{1, &io.data[0]};
  DWORD n = 0, flags = 0;
  EXPECT_EQ(SOCKET_ERROR, WSARecv(pair.server, &b, 1, &n, &flags, &io.ov,
                                  [](DWORD, DWORD, LPWSAOVERLAPPED, DWORD) {}));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
  EXPECT_EQ(SOCKET_ERROR, WSARecv(pair.server, nullptr, 0, &n, &flags, &io.ov, nullptr));
  EXPECT_EQ(WSAEFAULT, WSAGetLastError());
  EXPECT_EQ(WAIT_TIMEOUT, Dequeue(port, 50).error);
}

TEST_F(NetStream, InjectedWouldBlockRefusesSends) {
  ASSERT_TRUE(zepnet::test::InjectSendWouldBlock(pair.client, 2));
  Io tx;
  tx.data = "abc";
  EXPECT_EQ(WSAEWOULDBLOCK, PostSend(pair.client, tx));
  EXPECT_EQ(WSAEWOULDBLOCK, PostSend(pair.client, tx));
  EXPECT_EQ(WAIT_TIMEOUT, Dequeue(port, 20).error);
  EXPECT_EQ(0, PostSend(pair.client, tx));
  EXPECT_EQ(3u, Dequeue(port).bytes);
  EXPECT_FALSE(zepnet::test::InjectSendWouldBlock(pair.client + 4000, 1));
}

TEST_F(NetStream, GatherAndScatterBuffers) {
  char a[] = "head", b[] = "-body";
  WSABUF out[2] = {{4, a}, {5, b}};
  OVERLAPPED sendOv{};
  DWORD n = 0;
  ASSERT_EQ(0, WSASend(pair.client, out, 2, &n, 0, &sendOv, nullptr));
  EXPECT_EQ(9u, n);
  EXPECT_EQ(9u, Dequeue(port).bytes);
  char x[3], y[16];
  WSABUF in[2] = {{3, x}, {16, y}};
  OVERLAPPED recvOv{};
  DWORD flags = 0;
  int r = WSARecv(pair.server, in, 2, &n, &flags, &recvOv, nullptr);
  ASSERT_TRUE(r == 0 || WSAGetLastError() == WSA_IO_PENDING);
  Completion c = Dequeue(port);
  ASSERT_EQ(9u, c.bytes);
  EXPECT_EQ("hea", std::string(x, 3));
  EXPECT_EQ("d-body", std::string(y, 6));
}

namespace {

// A send of more buffers than one system call takes goes out in turns as
// the peer reads (it once went round without sending, holding the socket's
// lock for ever).
TEST_F(NetStream, ASendOfMoreBuffersThanOneCallTakesGoesOutWhole) {
  constexpr size_t kBuffers = 300;
  constexpr size_t kEach = 64 * 1024;
  const std::string block = Pattern(kEach, 7);
  std::vector<WSABUF> out(kBuffers, WSABUF{static_cast<ULONG>(kEach), const_cast<char*>(block.data())});
  OVERLAPPED sendOv{};
  DWORD n = 0;
  const int r = WSASend(pair.client, out.data(), static_cast<DWORD>(out.size()), &n, 0, &sendOv, nullptr);
  ASSERT_TRUE(r == 0 || WSAGetLastError() == WSA_IO_PENDING);
  size_t received = 0;
  bool sent = false;
  Io in;
  bool receiving = false;
  bool same = true;
  for (int rounds = 0; rounds < 100000 && !(sent && received == kBuffers * kEach); ++rounds) {
    if (!receiving && received < kBuffers * kEach) {
      const int posted = PostReceive(pair.server, in, 256 * 1024);
      ASSERT_TRUE(posted == 0 || posted == WSA_IO_PENDING);
      receiving = true;
    }
    const Completion c = Dequeue(port);
    ASSERT_EQ(0u, c.error) << "round " << rounds;
    if (c.ov == &sendOv) {
      EXPECT_EQ(kBuffers * kEach, c.bytes);
      sent = true;
      continue;
    }
    ASSERT_GT(c.bytes, 0u);
    for (size_t i = 0; i < c.bytes; ++i) same = same && in.data[i] == block[(received + i) % kEach];
    received += c.bytes;
    receiving = false;
  }
  EXPECT_TRUE(sent);
  EXPECT_EQ(kBuffers * kEach, received);
  EXPECT_TRUE(same);
}

}  // namespace
