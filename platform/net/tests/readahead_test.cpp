// Stream input read ahead of small receives: a receive smaller than the
// read-ahead takes what the system holds in one call and the receives that
// follow are served from it, in order, byte for byte; the end of the stream
// still completes a receive once what was read ahead is used up; a plain
// recv and select see the bytes read ahead. And the other way: sends
// gathered by a thread that waits on the port go out together at its next
// wait, in order, each completing with its bytes.
#include <cstring>
#include <string>

#include "platform/net/tests/nettest.h"

using namespace nettest;

namespace {

constexpr ULONG_PTR kClientKey = 0xC1, kServerKey = 0x5E;

class NetReadAhead : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(nullptr, port);
    pair = Connect(port, kClientKey, kServerKey);
  }
  void TearDown() override {
    Close(pair);
    CloseHandle(port);
    NetTest::TearDown();
  }
  // One overlapped receive of up to `length` bytes on the server end,
  // waited for; its bytes (empty at the end of the stream).
  std::string Receive(size_t length) {
    Io rx;
    const int r = PostReceive(pair.server, rx, length);
    EXPECT_TRUE(r == 0 || r == WSA_IO_PENDING) << r;
    Completion c = Dequeue(port);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(&rx.ov, c.ov);
    return rx.data.substr(0, c.bytes);
  }
  // Waits until the server end (or `s`) is readable.
  bool Readable(long seconds = 5, SOCKET s = INVALID_SOCKET) {
    FD_SET r;
    FD_ZERO(&r);
    FD_SET(s == INVALID_SOCKET ? pair.server : s, &r);
    timeval tv{seconds, 0};
    return select(0, &r, nullptr, nullptr, &tv) == 1;
  }
  HANDLE port = nullptr;
  Pair pair;
};

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed + (i >> 8)) & 0xFF);
  return s;
}

}  // namespace

TEST_F(NetReadAhead, SmallReceivesTakeTheStreamInOrder) {
  // Many small messages in one write: headers of 28 bytes and bodies of
  // 100, then one body larger than the read-ahead.
  const std::string small = Pattern(40 * 128, 3);
  const std::string large = Pattern(200000, 9);
  const std::string all = small + large;
  ASSERT_EQ(static_cast<int>(small.size()), send(pair.client, small.data(), static_cast<int>(small.size()), 0));
  ASSERT_TRUE(Readable());
  std::string got;
  for (int m = 0; m < 40; ++m) {
    got += Receive(28);
    got += Receive(100);
  }
  EXPECT_TRUE(got == small);
  Io tx;
  tx.data = large;
  const int r = PostSend(pair.client, tx);
  ASSERT_TRUE(r == 0 || r == WSA_IO_PENDING);
  std::string body;
  bool sendDone = false;
  while (body.size() < large.size()) {
    Io rx;
    const int p = PostReceive(pair.server, rx, large.size() - body.size());
    ASSERT_TRUE(p == 0 || p == WSA_IO_PENDING);
    for (;;) {
      Completion c = Dequeue(port);
      ASSERT_NE(nullptr, c.ov);
      if (c.ov == &tx.ov) {
        sendDone = true;
        continue;
      }
      ASSERT_EQ(&rx.ov, c.ov);
      ASSERT_TRUE(c.ok);
      ASSERT_GT(c.bytes, 0u);
      body += rx.data.substr(0, c.bytes);
      break;
    }
  }
  EXPECT_TRUE(body == large);
  if (!sendDone) {
    EXPECT_EQ(&tx.ov, Dequeue(port).ov);
  }
}

// As the reactor carries receives forward for a busy thread: each takes only
// its own window, the rest stays with the system; the stream arrives whole
// and in order whichever thread reads ahead.
TEST_F(NetReadAhead, AThreadThatDoesNotReadAheadTakesOnlyItsWindow) {
  const std::string all = Pattern(30 * 128, 5);
  ASSERT_EQ(static_cast<int>(all.size()), send(pair.client, all.data(), static_cast<int>(all.size()), 0));
  ASSERT_TRUE(Readable());
  std::string got;
  zepnet::test::SetThreadReadsAhead(false);
  for (int m = 0; m < 10; ++m) {
    got += Receive(28);
    got += Receive(100);
    ASSERT_TRUE(Readable(0));  // nothing was taken beyond the window
  }
  zepnet::test::SetThreadReadsAhead(true);
  for (int m = 0; m < 10; ++m) {
    got += Receive(28);
    got += Receive(100);
  }
  zepnet::test::SetThreadReadsAhead(false);
  for (int m = 0; m < 10; ++m) {  // served from what was read ahead
    got += Receive(28);
    got += Receive(100);
  }
  zepnet::test::SetThreadReadsAhead(true);
  EXPECT_TRUE(got == all);
}

TEST_F(NetReadAhead, TheEndOfTheStreamComesAfterTheBytesReadAhead) {
  const std::string data = Pattern(50, 1);
  ASSERT_EQ(50, send(pair.client, data.data(), 50, 0));
  ASSERT_EQ(0, shutdown(pair.client, SD_SEND));
  ASSERT_TRUE(Readable());
  std::string got;
  for (int i = 0; i < 5; ++i) got += Receive(10);
  EXPECT_EQ(data, got);
  // Nothing is left but the end: it completes, now and again.
  EXPECT_EQ("", Receive(10));
  EXPECT_EQ("", Receive(10));
}

TEST_F(NetReadAhead, PlainReceiveAndSelectSeeTheBytesReadAhead) {
  ASSERT_EQ(30, send(pair.client, "0123456789abcdefghijABCDEFGHIJ", 30, 0));
  ASSERT_TRUE(Readable());
  EXPECT_EQ("0123456789", Receive(10));
  // The rest was read ahead: the system holds nothing more, yet the socket
  // is readable and a plain receive gets it.
  EXPECT_TRUE(Readable(0));
  char buffer[64];
  ASSERT_EQ(20, recv(pair.server, buffer, sizeof buffer, 0));
  EXPECT_EQ("abcdefghijABCDEFGHIJ", std::string(buffer, 20));
  EXPECT_EQ(SOCKET_ERROR, recv(pair.server, buffer, sizeof buffer, 0));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  EXPECT_FALSE(Readable(0));
}

TEST_F(NetReadAhead, GatheredSendsGoOutTogetherAtTheNextWait) {
  // This thread waits on the port (a wait that finds nothing), then gathers.
  Completion none = Dequeue(port, 0);
  EXPECT_EQ(nullptr, none.ov);
  SetSendGathering(true);
  Io tx[5];
  std::string all;
  for (int i = 0; i < 5; ++i) {
    tx[i].data = Pattern(100 + i * 1000, i);
    all += tx[i].data;
    EXPECT_EQ(WSA_IO_PENDING, PostSend(pair.server, tx[i]));
  }
  // Nothing went out yet.
  EXPECT_FALSE(Readable(0, pair.client));
  // The next wait (empty queue) writes them, in order; each completes whole.
  int completed = 0;
  while (completed < 5) {
    Completion c = Dequeue(port);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(&tx[completed].ov, c.ov);
    EXPECT_EQ(tx[completed].data.size(), c.bytes);
    ++completed;
  }
  SetSendGathering(false);
  std::string got(all.size(), '\0');
  size_t at = 0;
  while (at < got.size()) {
    ASSERT_TRUE(Readable(5, pair.client));
    const int r = recv(pair.client, &got[at], static_cast<int>(got.size() - at), 0);
    ASSERT_GT(r, 0);
    at += static_cast<size_t>(r);
  }
  EXPECT_TRUE(got == all);
  // Without gathering a send leaves at once again.
  Io last;
  last.data = "x";
  EXPECT_EQ(0, PostSend(pair.server, last));
  EXPECT_EQ(&last.ov, Dequeue(port).ov);
}
