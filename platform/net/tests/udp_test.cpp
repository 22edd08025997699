// UDP as the heartbeat uses it: sendto/recvfrom with zero-time-out select,
// draining what arrived; and the binding rules of both socket types.
#include <cstring>
#include <thread>

#include "platform/net/tests/nettest.h"

using namespace nettest;

namespace {

// Binds to port 0 so the system picks a free port. The socket listens on every interface, but the
// address handed back is rewritten to loopback, since INADDR_ANY names no destination to send to.
// Pass null when the address is not needed; the caller closes the socket.
SOCKET BoundUdp(sockaddr_in* bound) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_NE(INVALID_SOCKET, s);
  sockaddr_in any = Loopback(0);
  any.sin_addr.s_addr = INADDR_ANY;
  EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&any), sizeof(any)));
  if (bound) {
    *bound = LocalName(s);
    bound->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  return s;
}

// Builds the set anew on each call because select overwrites it. The wait is split into seconds
// and microseconds, so 1500 ms becomes {1, 500000}, and the default of 0 only polls.
bool Ready(SOCKET s, bool forWrite, long ms = 0) {
  FD_SET set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int r = forWrite ? select(0, nullptr, &set, nullptr, &tv) : select(0, &set, nullptr, nullptr, &tv);
  EXPECT_NE(SOCKET_ERROR, r);
  return r == 1 && FD_ISSET(s, &set);
}

}  // namespace

class NetUdp : public NetTest {};

TEST_F(NetUdp, HeartbeatPattern) {
  sockaddr_in sinkAddr, senderAddr;
  SOCKET sink = BoundUdp(&sinkAddr);
  SOCKET sender = BoundUdp(&senderAddr);
  EXPECT_NE(0, PortOf(sinkAddr));
  ASSERT_TRUE(Ready(sender, true));
  const char beat[] = "heartbeat-49";
  // The array holds 13 bytes with its terminator; only the 12 visible ones travel.
  EXPECT_EQ(12, sendto(sender, beat, 12, 0, reinterpret_cast<sockaddr*>(&sinkAddr), sizeof(sinkAddr)));
  ASSERT_TRUE(Ready(sink, false, kWaitMs));
  char buffer[2048];
  sockaddr_in from;
  int fromLen = sizeof(from);
  EXPECT_EQ(12, recvfrom(sink, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLen));
  EXPECT_EQ(0, std::memcmp(buffer, beat, 12));
  // The answers below go to the address in from, so it has to be the sender's own.
  EXPECT_EQ(senderAddr.sin_port, from.sin_port);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), from.sin_addr.s_addr);

  // The sink answers three datagrams; the sender drains them while select
  // says there is something, and stops.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(2, sendto(sink, "ok", 2, 0, reinterpret_cast<sockaddr*>(&from), sizeof(from)));
  ASSERT_TRUE(Ready(sender, false, kWaitMs));
  int drained = 0;
  // One readable datagram does not prove that all three have arrived. The inner loop empties what
  // is there, and the outer one waits again, up to 100 times 50 ms, before the count is judged.
  for (int spins = 0; spins < 100 && drained < 3; ++spins) {
    while (Ready(sender, false)) {
      int n = recvfrom(sender, buffer, sizeof(buffer), 0, nullptr, nullptr);
      if (n <= 0) break;
      ++drained;
    }
    if (drained < 3) Ready(sender, false, 50);
  }
  EXPECT_EQ(3, drained);
  EXPECT_FALSE(Ready(sender, false));
  closesocket(sink);
  closesocket(sender);
}

TEST_F(NetUdp, NonBlockingReceiveWithNothingWaiting) {
  SOCKET s = BoundUdp(nullptr);
  ULONG on = 1;
  // Without this the receive below would wait forever, as nobody sends to this socket.
  ASSERT_EQ(0, ioctlsocket(s, FIONBIO, &on));
  char buffer[16];
  EXPECT_EQ(SOCKET_ERROR, recvfrom(s, buffer, sizeof(buffer), 0, nullptr, nullptr));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  closesocket(s);
}

TEST_F(NetUdp, DatagramLargerThanTheBuffer) {
  sockaddr_in a;
  SOCKET s = BoundUdp(&a);
  // The socket sends to itself: 10 bytes go out and only 4 fit below, so the call fails although
  // the first 4 bytes are delivered.
  EXPECT_EQ(10, sendto(s, "0123456789", 10, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  char buffer[4] = {};
  EXPECT_EQ(SOCKET_ERROR, recvfrom(s, buffer, sizeof(buffer), 0, nullptr, nullptr));
  EXPECT_EQ(WSAEMSGSIZE, WSAGetLastError());
  EXPECT_EQ(0, std::memcmp(buffer, "0123", 4));
  closesocket(s);
}

TEST_F(NetUdp, BlockingReceiveEndsWhenClosedFromAnotherThread) {
  SOCKET s = BoundUdp(nullptr);
  int result = 0, error = 0;
  std::thread t([&] {
    char buffer[16];
    result = recvfrom(s, buffer, sizeof(buffer), 0, nullptr, nullptr);
    // The last error belongs to the calling thread, so it has to be read here and not after the
    // join.
    error = WSAGetLastError();
  });
  // Gives the thread time to enter recvfrom. If the close came first, the handle would no longer
  // be found and the error would be WSAENOTSOCK.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  closesocket(s);
  t.join();
  EXPECT_EQ(SOCKET_ERROR, result);
  EXPECT_EQ(WSAEINTR, error);
}

TEST_F(NetUdp, DatagramPortsStayExclusive) {
  sockaddr_in a;
  SOCKET first = BoundUdp(&a);
  SOCKET second = socket(AF_INET, SOCK_DGRAM, 0);
  // The first socket holds the port on every interface, so the loopback address with the same port
  // collides with it.
  EXPECT_EQ(SOCKET_ERROR, bind(second, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  EXPECT_EQ(WSAEADDRINUSE, WSAGetLastError());
  closesocket(first);
  closesocket(second);
}

// A stream port whose connection was just closed (TIME_WAIT on this side)
// can be bound again, as on Windows; a port with a listener cannot.
TEST_F(NetUdp, StreamPortReusableAfterClose) {
  sockaddr_in bound;
  SOCKET listener = Listen(&bound);
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
  HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(listener), nullptr, 1, 0);
  SOCKET server = StreamSocket();
  char buffer[128];
  OVERLAPPED ov{};
  DWORD n;
  // With a receive length of 0 the accept completes on the connection alone, without waiting for
  // data. The two 64-byte address areas fill the 128-byte buffer.
  AcceptEx(listener, server, buffer, 0, 64, 64, &n, &ov);
  ASSERT_TRUE(Dequeue(port).ok);
  SOCKET again = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(SOCKET_ERROR, bind(again, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
  EXPECT_EQ(WSAEADDRINUSE, WSAGetLastError());
  closesocket(again);
  // The server end closes first, gracefully: its side keeps TIME_WAIT.
  linger graceful{0, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&graceful), sizeof(graceful));
  shutdown(server, SD_SEND);
  char c;
  // A result of 0 shows that the client has seen the server's end of stream before it closes,
  // which makes the server the side that closed first.
  EXPECT_EQ(0, recv(client, &c, 1, 0));
  closesocket(client);
  closesocket(server);
  closesocket(listener);
  again = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(0, bind(again, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
  EXPECT_EQ(0, listen(again, 5));
  closesocket(again);
  CloseHandle(port);
}
