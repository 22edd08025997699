/*
 * Sets the socket library up and down around each test and builds loopback connections on a
 * completion port. Connect ties the helpers together: it listens, accepts through AcceptEx, and
 * takes the accept's own packet off the port, so a test starts with both ends associated and that
 * packet gone. Tests then post with PostReceive or PostSend and collect results with Dequeue.
 * Helper checks are EXPECTs, so a failed step is recorded and the helper still returns.
 */
#include "platform/net/tests/nettest.h"

#include <cstring>

namespace nettest {

void NetTest::SetUp() {
  WSADATA data;
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
}

void NetTest::TearDown() {
  // Derived fixtures must close their sockets and ports before calling this, or the counts are not
  // zero.
  EXPECT_EQ(0u, zepnet::test::PendingOperationCount());
  EXPECT_EQ(0u, zepnet::test::OpenHandleCount());
  WSACleanup();
}

Completion Dequeue(HANDLE port, DWORD ms) {
  Completion c;
  c.ok = GetQueuedCompletionStatus(port, &c.bytes, &c.key, &c.ov, ms);
  // The error is read straight after the wait, before another call can replace it, and stays 0 on
  // success. A failure with a non-null ov is a failed operation's packet; a null ov means none was
  // taken.
  c.error = c.ok ? 0 : GetLastError();
  return c;
}

sockaddr_in Loopback(USHORT portHostOrder) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(portHostOrder);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

USHORT PortOf(const sockaddr_in& a) { return ntohs(a.sin_port); }

sockaddr_in LocalName(SOCKET s) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof(a));
  int len = sizeof(a);
  EXPECT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&a), &len));
  return a;
}

SOCKET Listen(sockaddr_in* bound) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_NE(INVALID_SOCKET, s);
  // Port 0 lets the system pick a free one, which LocalName reads back.
  sockaddr_in a = Loopback(0);
  EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  EXPECT_EQ(0, listen(s, SOMAXCONN));
  if (bound) *bound = LocalName(s);
  return s;
}

SOCKET StreamSocket() {
  SOCKET s = WSASocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  EXPECT_NE(INVALID_SOCKET, s);
  linger l{1, 0};
  EXPECT_EQ(0, setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l)));
  ULONG on = 1;
  EXPECT_EQ(0, ioctlsocket(s, FIONBIO, &on));
  return s;
}

Pair Connect(HANDLE port, ULONG_PTR clientKey, ULONG_PTR serverKey) {
  Pair p;
  sockaddr_in bound;
  SOCKET listener = Listen(&bound);
  const ULONG_PTR listenKey = 0x515;
  EXPECT_EQ(port, CreateIoCompletionPort(reinterpret_cast<HANDLE>(listener), port, listenKey, 0));
  p.server = StreamSocket();
  EXPECT_EQ(port, CreateIoCompletionPort(reinterpret_cast<HANDLE>(p.server), port, serverKey, 0));
  char buffer[128];
  OVERLAPPED ov{};
  DWORD received = 0;
  // The receive length of 0 lets the accept complete without waiting for data. The two 64-byte
  // address areas fill the 128-byte buffer exactly.
  BOOL done = AcceptEx(listener, p.server, buffer, 0, 64, 64, &received, &ov);
  EXPECT_TRUE(done || GetLastError() == ERROR_IO_PENDING);

  p.client = StreamSocket();
  int r = connect(p.client, reinterpret_cast<sockaddr*>(&bound), sizeof(bound));
  EXPECT_TRUE(r == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
  // Waiting here also keeps buffer and ov, both on this stack frame, alive until the accept has
  // finished.
  Completion c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(&ov, c.ov);
  EXPECT_EQ(listenKey, c.key);
  // The client side is connected once the server accepted it.
  FD_SET w;
  FD_ZERO(&w);
  FD_SET(p.client, &w);
  timeval tv{5, 0};
  EXPECT_EQ(1, select(0, nullptr, &w, nullptr, &tv));
  EXPECT_EQ(port, CreateIoCompletionPort(reinterpret_cast<HANDLE>(p.client), port, clientKey, 0));
  closesocket(listener);
  return p;
}

void Close(Pair& p) {
  if (p.client != INVALID_SOCKET) closesocket(p.client);
  if (p.server != INVALID_SOCKET) closesocket(p.server);
  // Resetting both makes a second Close harmless; a test that closes one end itself must do the
  // same.
  p.client = p.server = INVALID_SOCKET;
}

int PostReceive(SOCKET s, Io& io, size_t length) {
  io.data.assign(length, '\0');
  // A fresh OVERLAPPED lets one Io be posted again, but only after its previous operation has
  // completed.
  io.ov = OVERLAPPED{};
  WSABUF b{static_cast<ULONG>(length), io.data.empty() ? nullptr : &io.data[0]};
  DWORD bytes = 0, flags = 0;
  if (WSARecv(s, &b, 1, &bytes, &flags, &io.ov, nullptr) == 0) return 0;
  return WSAGetLastError();
}

int PostSend(SOCKET s, Io& io) {
  io.ov = OVERLAPPED{};
  WSABUF b{static_cast<ULONG>(io.data.size()), io.data.empty() ? nullptr : &io.data[0]};
  DWORD bytes = 0;
  if (WSASend(s, &b, 1, &bytes, 0, &io.ov, nullptr) == 0) return 0;
  return WSAGetLastError();
}

}  // namespace nettest
