// AcceptEx: the accepted connection takes the accept socket's place; its
// addresses, its key; refusals; and accepts ended by closes.
#include <sys/resource.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/net/tests/nettest.h"

using namespace nettest;

namespace {

// Distinct keys show which association a packet came through: an accept reports under the
// listener's key, later receives on the accepted socket under its own.
constexpr ULONG_PTR kListenKey = 0x1157, kAcceptKey = 0xACC;

// Fixture shared by the accept tests: one completion port, one listener associated with it under
// kListenKey, and the address clients connect to. A test that closes the listener itself sets the
// member to INVALID_SOCKET, so that TearDown skips it.
class NetAccept : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    listener = Listen(&bound);
    // Associating with an existing port returns that port's handle, so comparing the two is the
    // success check.
    ASSERT_EQ(port, CreateIoCompletionPort(reinterpret_cast<HANDLE>(listener), port, kListenKey, 0));
  }
  void TearDown() override {
    if (listener != INVALID_SOCKET) closesocket(listener);
    CloseHandle(port);
    NetTest::TearDown();
  }
  // An accept socket associated with the port, and its AcceptEx posted.
  SOCKET PostAccept(char* buffer, OVERLAPPED* ov) {
    SOCKET s = StreamSocket();
    // The association is made before the accept so that receives on the accepted connection can
    // report to the port under kAcceptKey.
    EXPECT_EQ(port, CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), port, kAcceptKey, 0));
    DWORD n = 0;
    // Zero receive bytes make the accept complete on the connection alone. The two address areas
    // take 64 + 64 = 128 bytes, the size of the callers' buffers. Buffer and OVERLAPPED must
    // outlive the operation, so the caller owns both.
    BOOL done = AcceptEx(listener, s, buffer, 0, 64, 64, &n, ov);
    // TRUE means a connection was already waiting, ERROR_IO_PENDING that none was. A packet
    // follows in both cases, so callers needn't know which one happened.
    EXPECT_TRUE(done || GetLastError() == ERROR_IO_PENDING) << GetLastError();
    return s;
  }
  SOCKET ConnectClient() {
    // A plain socket() blocks in connect, so a result of 0 means the client's side is fully
    // connected when this returns.
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(0, connect(c, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
    return c;
  }

  HANDLE port = nullptr;
  SOCKET listener = INVALID_SOCKET;
  sockaddr_in bound{};
};

}  // namespace

TEST_F(NetAccept, AcceptedSocketWorksWithAddressesAndListenerKey) {
  char buffer[128];
  OVERLAPPED ov{};
  SOCKET accepted = PostAccept(buffer, &ov);
  // No client has connected yet, so the accept must be waiting rather than completed.
  EXPECT_EQ(1u, zepnet::test::PendingOperationCount());
  SOCKET client = ConnectClient();
  Completion c = Dequeue(port);
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(&ov, c.ov);
  // The accept was posted on the listener, so its packet carries the listener's key although the
  // accept socket is associated under another one.
  EXPECT_EQ(kListenKey, c.key);
  EXPECT_EQ(0u, c.bytes);

  sockaddr *local = nullptr, *remote = nullptr;
  INT localLen = 0, remoteLen = 0;
  // The lengths must repeat those given to AcceptEx, because they locate the two address areas
  // inside the buffer.
  GetAcceptExSockaddrs(buffer, 0, 64, 64, &local, &localLen, &remote, &remoteLen);
  ASSERT_EQ(static_cast<INT>(sizeof(sockaddr_in)), localLen);
  sockaddr_in l, r;
  // Copied out because a char buffer gives no alignment guarantee for a sockaddr_in.
  std::memcpy(&l, local, sizeof(l));
  std::memcpy(&r, remote, sizeof(r));
  EXPECT_EQ(AF_INET, l.sin_family);
  EXPECT_EQ(bound.sin_port, l.sin_port);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), l.sin_addr.s_addr);
  // The remote address seen by the accepting side is the client's own local name, which ties this
  // accept to this client.
  EXPECT_EQ(LocalName(client).sin_port, r.sin_port);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), r.sin_addr.s_addr);
  // The same names through the accepted socket itself.
  EXPECT_EQ(bound.sin_port, LocalName(accepted).sin_port);

  // The accepted handle carries data, and its own completions carry its key.
  EXPECT_EQ(4, send(client, "ping", 4, 0));
  Io rx;
  int posted = PostReceive(accepted, rx, 16);
  // "ping" may or may not have arrived by now, so the receive may finish at once or wait; the
  // Dequeue below fits both.
  ASSERT_TRUE(posted == 0 || posted == WSA_IO_PENDING);
  c = Dequeue(port);
  EXPECT_EQ(kAcceptKey, c.key);
  EXPECT_EQ("ping", rx.data.substr(0, c.bytes));
  // Its options came along: linger {1, 0}.
  linger lg{};
  int len = sizeof(lg);
  ASSERT_EQ(0, getsockopt(accepted, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&lg), &len));
  EXPECT_EQ(1, lg.l_onoff);
  closesocket(client);
  closesocket(accepted);
}

TEST_F(NetAccept, WaitingConnectionIsAcceptedAtOnce) {
  SOCKET client = ConnectClient();
  // Let the connection reach the backlog.
  FD_SET r;
  // The client's connect can return before the listener reports the connection. A readable
  // listener means one is waiting, which the immediate TRUE below depends on.
  FD_ZERO(&r);
  FD_SET(listener, &r);
  timeval tv{5, 0};
  ASSERT_EQ(1, select(0, &r, nullptr, nullptr, &tv));
  char buffer[128];
  OVERLAPPED ov{};
  SOCKET s = StreamSocket();
  CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), port, kAcceptKey, 0);
  // Starts at 7 so that the zero checked below proves the call wrote the count.
  DWORD n = 7;
  EXPECT_TRUE(AcceptEx(listener, s, buffer, 0, 64, 64, &n, &ov));
  EXPECT_EQ(0u, n);
  // Success at once still queues a packet, since the socket was not told to skip it.
  Completion c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(&ov, c.ov);
  closesocket(client);
  closesocket(s);
}

TEST_F(NetAccept, Refusals) {
  char buffer[256];
  OVERLAPPED ov{};
  DWORD n = 0;
  SOCKET s = StreamSocket();
  SOCKET notListening = StreamSocket();
  // Associated like the real listener, so that only the lack of a listen call sets this socket
  // apart in its row.
  CreateIoCompletionPort(reinterpret_cast<HANDLE>(notListening), port, 1, 0);
  struct Case {
    SOCKET listen, accept;
    DWORD data, local, remote;
    int error;
  } cases[] = {
      {listener, s, 16, 64, 64, WSAEINVAL},              // received data is not supported
      {listener, s, 0, 16, 64, WSAEINVAL},               // address area too small
      {listener, listener, 0, 64, 64, WSAEINVAL},        // itself
      {notListening, s, 0, 64, 64, WSAEINVAL},           // not listening
      {listener, s + 4000, 0, 64, 64, WSAENOTSOCK},      // unknown accept socket
      {listener + 4000, s, 0, 64, 64, WSAENOTSOCK},      // unknown listener
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(AcceptEx(c.listen, c.accept, buffer, c.data, c.local, c.remote, &n, &ov));
    EXPECT_EQ(c.error, WSAGetLastError());
  }
  // A target serves one accept at a time.
  EXPECT_FALSE(AcceptEx(listener, s, buffer, 0, 64, 64, &n, &ov));
  // The same arguments now pend, which also shows that the refusals above left the accept socket
  // usable.
  EXPECT_EQ(ERROR_IO_PENDING, GetLastError());
  OVERLAPPED second{};
  // Uses the second 128 bytes of the buffer, so the two accepts share nothing but the target
  // socket.
  EXPECT_FALSE(AcceptEx(listener, s, buffer + 128, 0, 64, 64, &n, &second));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
  EXPECT_EQ(1u, zepnet::test::PendingOperationCount());
  // A refused call queues no packet, and the first accept is still waiting, so the port stays
  // empty.
  EXPECT_EQ(WAIT_TIMEOUT, Dequeue(port, 20).error);
  closesocket(s);
  Completion c = Dequeue(port);
  EXPECT_EQ(&ov, c.ov);
  EXPECT_EQ(ERROR_OPERATION_ABORTED, c.error);
  closesocket(notListening);
}

TEST_F(NetAccept, ClosingTheListenerAbortsItsAccepts) {
  constexpr int kAccepts = 5;
  std::vector<std::vector<char>> buffers(kAccepts, std::vector<char>(128));
  std::vector<OVERLAPPED> ovs(kAccepts);
  std::vector<SOCKET> targets;
  // Both vectors have their full size before the first accept is posted; growing them later would
  // move memory that pending accepts point to.
  for (int i = 0; i < kAccepts; ++i) targets.push_back(PostAccept(buffers[i].data(), &ovs[i]));
  EXPECT_EQ(static_cast<size_t>(kAccepts), zepnet::test::PendingOperationCount());
  EXPECT_EQ(0, closesocket(listener));
  listener = INVALID_SOCKET;
  // The aborts are done by the time closesocket returns: nothing is pending any more, and five
  // packets are already queued.
  EXPECT_EQ(0u, zepnet::test::PendingOperationCount());
  // Abort order is left open. Counting by index requires each of the five OVERLAPPEDs exactly
  // once, so a lost or doubled packet shows.
  std::vector<int> seen(kAccepts, 0);
  for (int i = 0; i < kAccepts; ++i) {
    Completion c = Dequeue(port);
    ASSERT_FALSE(c.ok);
    EXPECT_EQ(ERROR_OPERATION_ABORTED, c.error);
    EXPECT_EQ(kListenKey, c.key);
    // The range is checked before the subtraction below, which is only meaningful for a pointer
    // into the vector.
    ASSERT_GE(c.ov, ovs.data());
    ASSERT_LT(c.ov, ovs.data() + kAccepts);
    ++seen[c.ov - ovs.data()];
  }
  EXPECT_EQ(std::vector<int>(kAccepts, 1), seen);
  EXPECT_EQ(WAIT_TIMEOUT, Dequeue(port, 20).error);
  // The targets are free for another accept.
  sockaddr_in other;
  // Stored in the member so that TearDown closes the new listener.
  listener = Listen(&other);
  CreateIoCompletionPort(reinterpret_cast<HANDLE>(listener), port, kListenKey, 0);
  char buffer[128];
  OVERLAPPED ov{};
  DWORD n;
  EXPECT_FALSE(AcceptEx(listener, targets[0], buffer, 0, 64, 64, &n, &ov));
  EXPECT_EQ(ERROR_IO_PENDING, GetLastError());
  // Only targets[0] has an accept pending, so closing all five sockets yields a single packet, the
  // one read next.
  for (SOCKET t : targets) closesocket(t);
  EXPECT_EQ(&ov, Dequeue(port).ov);
}

TEST_F(NetAccept, ClosingTheTargetAbortsItsAccept) {
  char a[128], b[128];
  OVERLAPPED ova{}, ovb{};
  SOCKET first = PostAccept(a, &ova);
  SOCKET second = PostAccept(b, &ovb);
  EXPECT_EQ(0, closesocket(first));
  Completion c = Dequeue(port);
  EXPECT_EQ(&ova, c.ov);
  EXPECT_EQ(ERROR_OPERATION_ABORTED, c.error);
  // The abort comes from closing the accept socket, yet it is reported under the listener's key,
  // like a successful accept.
  EXPECT_EQ(kListenKey, c.key);
  // The other accept still takes the next connection.
  SOCKET client = ConnectClient();
  c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(&ovb, c.ov);
  closesocket(client);
  closesocket(second);
}

TEST_F(NetAccept, ManyClientsWithRepostedAccepts) {
  constexpr int kPending = 4, kClients = 12;
  std::vector<std::vector<char>> buffers(kPending, std::vector<char>(128));
  std::vector<OVERLAPPED> ovs(kPending);
  std::vector<SOCKET> accepted;
  std::vector<SOCKET> slots(kPending);
  // Slot i ties together buffer i, OVERLAPPED i and the socket being filled, so a packet's
  // OVERLAPPED is enough to find all three.
  for (int i = 0; i < kPending; ++i) slots[i] = PostAccept(buffers[i].data(), &ovs[i]);
  std::vector<SOCKET> clients;
  for (int i = 0; i < kClients; ++i) {
    SOCKET c = StreamSocket();
    int r = connect(c, reinterpret_cast<sockaddr*>(&bound), sizeof(bound));
    // These sockets don't wait for the handshake, so all twelve clients can connect before the
    // first accept packet is read, more than the four accepts posted.
    EXPECT_TRUE(r == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
    clients.push_back(c);
  }
  for (int i = 0; i < kClients; ++i) {
    Completion c = Dequeue(port);
    ASSERT_TRUE(c.ok) << c.error;
    // A pointer below the array gives a negative difference, which becomes huge as size_t, so the
    // one upper bound below catches both ends.
    size_t slot = static_cast<size_t>(c.ov - ovs.data());
    ASSERT_LT(slot, static_cast<size_t>(kPending));
    // Saved before the repost below overwrites the slot's socket.
    accepted.push_back(slots[slot]);
    // Reposts only while clients remain uncovered: with 4 pending and 12 clients, i = 0 to 7
    // repost, making 4 + 8 = 12 accepts and leaving none pending at the end.
    if (i + kPending < kClients) slots[slot] = PostAccept(buffers[slot].data(), &ovs[slot]);
    else slots[slot] = INVALID_SOCKET;
  }
  EXPECT_EQ(static_cast<size_t>(kClients), accepted.size());
  for (SOCKET s : accepted) closesocket(s);
  for (SOCKET s : clients) closesocket(s);
}

// Out of descriptors, an accept stays pending and is taken once descriptors
// are free again.
TEST_F(NetAccept, OutOfDescriptorsRetriesLater) {
  char buffer[128];
  OVERLAPPED ov{};
  // Posted while descriptors are still free, since the accept socket needs one of its own.
  SOCKET target = PostAccept(buffer, &ov);
  rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  // Use up the descriptors below a low limit.
  rlimit low = old;
  std::vector<SOCKET> fill;
  // Created before the limit drops, because afterwards socket() fails.
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  for (;;) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) break;
    fill.push_back(s);
    // Bounds the loop in case neither exit around it is reached.
    if (fill.size() > 100000) break;
    if (zepnet::test::DescriptorOf(s) > 200) {
      // The limit is one above the highest descriptor allowed. The system hands out the lowest
      // free number, so if this socket got 201, everything below is in use and a limit of 202
      // leaves no room.
      low.rlim_cur = static_cast<rlim_t>(zepnet::test::DescriptorOf(s) + 1);
      break;
    }
  }
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  // Proves that descriptors really are used up before the accept is tried.
  EXPECT_EQ(INVALID_SOCKET, socket(AF_INET, SOCK_DGRAM, 0));
  EXPECT_EQ(WSAEMFILE, WSAGetLastError());
  // The client's connect lands in the backlog; accept4 fails with EMFILE.
  ULONG on = 1;
  ioctlsocket(client, FIONBIO, &on);
  int r = connect(client, reinterpret_cast<sockaddr*>(&bound), sizeof(bound));
  EXPECT_TRUE(r == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
  // The connection arrives but can't be taken. That must not surface as a failed completion, so
  // the port stays empty and the accept stays counted as pending.
  EXPECT_EQ(WAIT_TIMEOUT, Dequeue(port, 300).error);
  EXPECT_EQ(1u, zepnet::test::PendingOperationCount());
  // Nothing but the limit changes here, so the layer has to retry by itself. The checks since the
  // limit was lowered are all EXPECTs, so a failed one still reaches this restore.
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
  Completion c = Dequeue(port);
  EXPECT_TRUE(c.ok) << c.error;
  EXPECT_EQ(&ov, c.ov);
  for (SOCKET s : fill) closesocket(s);
  closesocket(client);
  closesocket(target);
}
