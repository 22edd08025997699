// Non-blocking connect as select sees it: under way, connected, refused,
// and a silent target.
#include <cstring>

#include "platform/net/tests/nettest.h"

using namespace nettest;

namespace {

// Outcome of one select on a connecting socket: writable means connected, failed means the connect
// was refused, and a result of 0 means neither happened in time.
struct Readiness {
  int result;
  bool writable;
  bool failed;
};

Readiness SelectWriteExcept(SOCKET s, long ms) {
  FD_SET w, e;
  FD_ZERO(&w);
  FD_ZERO(&e);
  FD_SET(s, &w);
  FD_SET(s, &e);
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  Readiness r;
  // The sets are rewritten to hold just the ready sockets, which is why they are built anew for
  // each call. Winsock ignores the first argument.
  r.result = select(0, nullptr, &w, &e, &tv);
  r.writable = FD_ISSET(s, &w);
  r.failed = FD_ISSET(s, &e);
  return r;
}

int SocketError(SOCKET s) {
  // Starts at -1, so a query that fills in nothing can't pass for "no error".
  int value = -1, len = sizeof(value);
  EXPECT_EQ(0, getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &len));
  return value;
}

}  // namespace

class NetConnect : public NetTest {};

TEST_F(NetConnect, NonBlockingConnectBecomesWritable) {
  sockaddr_in bound;
  SOCKET listener = Listen(&bound);
  SOCKET s = StreamSocket();
  int r = connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof(bound));
  // On loopback the connect may finish within the call or still be under way; both are normal.
  ASSERT_TRUE(r == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
  Readiness ready = SelectWriteExcept(s, kWaitMs);
  EXPECT_EQ(1, ready.result);
  EXPECT_TRUE(ready.writable);
  EXPECT_FALSE(ready.failed);
  EXPECT_EQ(0, SocketError(s));
  sockaddr_in peer;
  int len = sizeof(peer);
  ASSERT_EQ(0, getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len));
  EXPECT_EQ(PortOf(bound), PortOf(peer));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), LocalName(s).sin_addr.s_addr);
  // A second connect on a connected stream.
  EXPECT_EQ(SOCKET_ERROR, connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
  EXPECT_EQ(WSAEISCONN, WSAGetLastError());
  closesocket(s);
  closesocket(listener);
}

TEST_F(NetConnect, RefusedConnectIsAFailureNotWritable) {
  // A port that was just free: bind, read it, close.
  sockaddr_in bound;
  SOCKET probe = Listen(&bound);
  // With the listener gone, nobody answers on this port, so the connect below is refused.
  closesocket(probe);
  SOCKET s = StreamSocket();
  int r = connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof(bound));
  ASSERT_EQ(SOCKET_ERROR, r);
  // Even a refusal on loopback is not returned by connect itself; the call reports "under way" and
  // the failure is learned from select.
  ASSERT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  Readiness ready = SelectWriteExcept(s, kWaitMs);
  EXPECT_EQ(1, ready.result);
  // Winsock reports a failed connect in the except set alone, whereas POSIX select marks such a
  // socket writable.
  EXPECT_FALSE(ready.writable);
  EXPECT_TRUE(ready.failed);
  // The reason stays readable however often it is asked for.
  EXPECT_EQ(WSAECONNREFUSED, SocketError(s));
  // POSIX clears the pending error when SO_ERROR is read, so the layer has to remember it for this
  // second query.
  EXPECT_EQ(WSAECONNREFUSED, SocketError(s));
  ready = SelectWriteExcept(s, 0);
  EXPECT_TRUE(ready.failed);
  EXPECT_FALSE(ready.writable);
  sockaddr_in peer;
  int len = sizeof(peer);
  EXPECT_EQ(SOCKET_ERROR, getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len));
  EXPECT_EQ(WSAENOTCONN, WSAGetLastError());
  closesocket(s);
}

TEST_F(NetConnect, SilentTargetNeverConnects) {
  sockaddr_in bound;
  SOCKET listener = Listen(&bound);  // something would answer, but the hook hides it
  // Set before the connect, which is the call the hook changes.
  zepnet::test::AddSilentTarget(bound);
  SOCKET s = StreamSocket();
  ASSERT_EQ(SOCKET_ERROR, connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  for (int i = 0; i < 2; ++i) {
    Readiness ready = SelectWriteExcept(s, 100);
    EXPECT_EQ(0, ready.result);
    EXPECT_FALSE(ready.writable);
    EXPECT_FALSE(ready.failed);
  }
  EXPECT_EQ(SOCKET_ERROR, connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
  EXPECT_EQ(WSAEALREADY, WSAGetLastError());
  // Nothing can be sent while connecting.
  HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), nullptr, 1, 0);
  Io tx;
  tx.data = "x";
  EXPECT_EQ(WSAENOTCONN, PostSend(s, tx));
  // The send was refused by the call itself, so there must be no packet for it as well.
  EXPECT_EQ(WAIT_TIMEOUT, Dequeue(port, 0).error);
  // The hook is tied to an address and not to this socket, so it would otherwise outlast the test.
  zepnet::test::ClearSilentTargets();
  closesocket(s);
  closesocket(listener);
  CloseHandle(port);
}

TEST_F(NetConnect, BlockingConnectWaits) {
  sockaddr_in bound;
  SOCKET listener = Listen(&bound);
  // Sockets from plain socket() block, so connect returns the final result and the send can follow
  // directly.
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
  EXPECT_EQ(3, send(s, "abc", 3, 0));
  closesocket(s);
  s = socket(AF_INET, SOCK_STREAM, 0);
  closesocket(listener);
  // The listener is closed, and a blocking connect returns the refusal directly instead of leaving
  // it to select.
  EXPECT_EQ(SOCKET_ERROR, connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
  EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
  closesocket(s);
}

TEST_F(NetConnect, BadArguments) {
  SOCKET s = StreamSocket();
  sockaddr_in a = Loopback(1);
  // Eight bytes are too few for a sockaddr_in, so the address is refused before it is used.
  EXPECT_EQ(SOCKET_ERROR, connect(s, reinterpret_cast<sockaddr*>(&a), 8));
  EXPECT_EQ(WSAEFAULT, WSAGetLastError());
  a.sin_family = 23;
  EXPECT_EQ(SOCKET_ERROR, connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  EXPECT_EQ(WSAEAFNOSUPPORT, WSAGetLastError());
  EXPECT_EQ(SOCKET_ERROR, shutdown(s, SD_BOTH));
  EXPECT_EQ(WSAENOTCONN, WSAGetLastError());
  FD_SET none;
  FD_ZERO(&none);
  timeval tv{0, 0};
  // Winsock refuses a select without a single socket, where POSIX would simply wait out the time.
  EXPECT_EQ(SOCKET_ERROR, select(0, &none, nullptr, nullptr, &tv));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
  FD_SET stale;
  FD_ZERO(&stale);
  FD_SET(s + 4000, &stale);
  EXPECT_EQ(SOCKET_ERROR, select(0, &stale, nullptr, nullptr, &tv));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  closesocket(s);
}

// A connect that finished is seen by the next post even when nobody asked
// select first.
TEST_F(NetConnect, PostAfterConnectWithoutSelect) {
  sockaddr_in bound;
  SOCKET listener = Listen(&bound);
  // One port serves all three sockets: the listener has key 1, the server 2 and the client 3.
  HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(listener), nullptr, 1, 0);
  SOCKET server = StreamSocket();
  CreateIoCompletionPort(reinterpret_cast<HANDLE>(server), port, 2, 0);
  char buffer[128];
  OVERLAPPED ov{};
  DWORD n;
  // No client has connected yet, so the accept waits; its packet later signals that the handshake
  // is complete.
  AcceptEx(listener, server, buffer, 0, 64, 64, &n, &ov);
  SOCKET client = StreamSocket();
  CreateIoCompletionPort(reinterpret_cast<HANDLE>(client), port, 3, 0);
  int r = connect(client, reinterpret_cast<sockaddr*>(&bound), sizeof(bound));
  ASSERT_TRUE(r == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
  Completion c = Dequeue(port);  // the accept: the handshake is done
  ASSERT_TRUE(c.ok);
  Io tx;
  tx.data = "now";
  // A socket still taken to be connecting would fail here with WSAENOTCONN, so the post must
  // itself notice that the connect has finished.
  EXPECT_EQ(0, PostSend(client, tx));
  // The send completed at once but packets are not skipped on this socket, so its 3 bytes are
  // still reported through the port.
  EXPECT_EQ(3u, Dequeue(port).bytes);
  closesocket(client);
  closesocket(server);
  closesocket(listener);
  CloseHandle(port);
}
