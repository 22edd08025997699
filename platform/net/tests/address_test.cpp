// Address helpers, library start, last error, handle ids and socket sets.
#include <cstring>
#include <set>
#include <thread>

#include "platform/net/tests/nettest.h"

using namespace nettest;

TEST(NetAddress, InetAddrForms) {
  struct Case {
    const char* text;
    ULONG hostOrder;
  } cases[] = {
      {"127.0.0.1", 0x7F000001u},   {"10.1.2.3", 0x0A010203u},     {"0.0.0.0", 0},
      {"10.1", 0x0A000001u},        {"10.1.2", 0x0A010002u},       {"167772161", 0x0A000001u},
      {"0x0A.0.0.1", 0x0A000001u},  {"012.0.0.1", 0x0A000001u},    {"1.2.0xFFFF", 0x0102FFFFu},
      {"255.255.255.255", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(htonl(c.hostOrder), inet_addr(c.text)) << c.text;
}

// Refused texts include values one past their range: 4294967296 is 2^32, 16777216 needs more than
// the 24 bits left after one part, and 65536 more than the 16 left after two. "08" fails because 8
// is no octal digit, and blanks are not trimmed.
TEST(NetAddress, InetAddrRejects) {
  const char* bad[] = {"", " ", "1.2.3.4.5", "256.1.1.1", "1.2.3.256", "1.2.3.", ".1.2.3", "1..2.3",
                       "1.2.3.4 ", " 1.2.3.4", "08.1.1.1", "0x", "abc", "1.2.3.4x", "4294967296", "1.16777216",
                       "-1.2.3.4", "1.2.65536"};
  for (const char* text : bad) EXPECT_EQ(INADDR_NONE, inet_addr(text)) << "'" << text << "'";
  EXPECT_EQ(INADDR_NONE, inet_addr(nullptr));
}

TEST(NetAddress, NtoaAndByteOrder) {
  in_addr a;
  a.s_addr = inet_addr("192.168.10.200");
  EXPECT_STREQ("192.168.10.200", inet_ntoa(a));
  // These swapped values hold on a little-endian host, where host and network order differ.
  EXPECT_EQ(0x3412, htons(0x1234));
  EXPECT_EQ(0x1234, ntohs(htons(0x1234)));
  EXPECT_EQ(0x78563412u, htonl(0x12345678u));
  // Each thread has its own text buffer.
  std::string other;
  std::thread([&] {
    in_addr b;
    b.s_addr = htonl(0x01020304u);
    // Copied into a string inside the thread, because the returned text belongs to that thread and
    // it ends here.
    other = inet_ntoa(b);
  }).join();
  EXPECT_STREQ("192.168.10.200", inet_ntoa(a));
  EXPECT_EQ("1.2.3.4", other);
}

// A plain TEST, not the NetTest fixture, because it has to begin with the library not started. It
// counts two starts against two cleanups and expects a third cleanup to fail.
TEST(NetStartup, CountedAndRequiredForSockets) {
  EXPECT_EQ(INVALID_SOCKET, socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
  WSADATA data;
  // A refused start must not count; if it did, the final WSACleanup below would succeed.
  EXPECT_EQ(WSAEFAULT, WSAStartup(MAKEWORD(2, 2), nullptr));
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  EXPECT_EQ(MAKEWORD(2, 2), data.wVersion);
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  EXPECT_EQ(0, WSACleanup());
  // Two starts less one cleanup leaves the library running, so sockets can still be created.
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_NE(INVALID_SOCKET, s);
  EXPECT_EQ(0, WSACleanup());
  // The last cleanup leaves open sockets alone.
  EXPECT_EQ(0, closesocket(s));
  EXPECT_EQ(SOCKET_ERROR, WSACleanup());
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
}

// These tests call no WSAStartup themselves and rely on the NetTest base for it.
class NetHandles : public NetTest {};

TEST_F(NetHandles, LastErrorIsPerThread) {
  WSASetLastError(WSAEINVAL);
  std::thread([] {
    // A new thread begins at 0 even though its creator has just set an error.
    EXPECT_EQ(0, WSAGetLastError());
    WSASetLastError(WSAECONNRESET);
    // Both getters read the same per-thread value, so a socket error is also visible through
    // GetLastError.
    EXPECT_EQ(static_cast<DWORD>(WSAECONNRESET), GetLastError());
  }).join();
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
}

// Family, type and protocol each have their own error; a protocol that doesn't match the socket
// type counts as unsupported.
TEST_F(NetHandles, CreateRefusals) {
  struct Case {
    int af, type, protocol, error;
  } cases[] = {
      {AF_UNSPEC, SOCK_STREAM, 0, WSAEAFNOSUPPORT},
      {AF_INET, 3, 0, WSAESOCKTNOSUPPORT},
      {AF_INET, SOCK_STREAM, IPPROTO_UDP, WSAEPROTONOSUPPORT},
      {AF_INET, SOCK_DGRAM, IPPROTO_TCP, WSAEPROTONOSUPPORT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(INVALID_SOCKET, socket(c.af, c.type, c.protocol));
    EXPECT_EQ(c.error, WSAGetLastError());
  }
}

TEST_F(NetHandles, IdsAreNotReusedAndStaleIdsFail) {
  std::set<SOCKET> seen;
  SOCKET first = INVALID_SOCKET;
  // Each socket is closed before the next is created, so the system is free to hand out the same
  // descriptor number again. Ids must still differ each time, or a stale id could reach a newer
  // socket.
  for (int i = 0; i < 500; ++i) {
    SOCKET s = socket(AF_INET, i % 2 ? SOCK_STREAM : SOCK_DGRAM, 0);
    ASSERT_NE(INVALID_SOCKET, s);
    EXPECT_TRUE(seen.insert(s).second) << "id handed out twice";
    if (i == 0) first = s;
    ASSERT_EQ(0, closesocket(s));
  }
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  // Ports and sockets are both handles, so a new port must not receive the id of an earlier socket
  // either.
  EXPECT_EQ(0u, seen.count(reinterpret_cast<SOCKET>(port)));
  // A stale id reaches nothing, whatever the call.
  EXPECT_EQ(SOCKET_ERROR, closesocket(first));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  char c = 0;
  EXPECT_EQ(SOCKET_ERROR, send(first, &c, 1, 0));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  // A port is not a socket, and a socket is not closed through CloseHandle.
  EXPECT_EQ(SOCKET_ERROR, closesocket(reinterpret_cast<SOCKET>(port)));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(s)));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  // The port and the socket are both still open, so neither of the mismatched closes above took
  // effect.
  EXPECT_EQ(2u, zepnet::test::OpenHandleCount());
  EXPECT_EQ(0, closesocket(s));
  EXPECT_TRUE(CloseHandle(port));
}

TEST_F(NetHandles, DescriptorClosedOnce) {
  SOCKET s = StreamSocket();
  int fd = zepnet::test::DescriptorOf(s);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, closesocket(s));
  EXPECT_EQ(-1, zepnet::test::DescriptorOf(s));
  // A second close must fail by id and not touch the descriptor number, which the system may
  // already have given to something else.
  EXPECT_EQ(SOCKET_ERROR, closesocket(s));
}

TEST(NetSets, AddRemoveIsSet) {
  FD_SET set;
  FD_ZERO(&set);
  FD_SET(7, &set);
  // Adding a member twice keeps one entry, so the set holds 7 and 9.
  FD_SET(7, &set);
  FD_SET(9, &set);
  EXPECT_EQ(2u, set.fd_count);
  EXPECT_TRUE(FD_ISSET(9, &set));
  FD_CLR(7, &set);
  EXPECT_FALSE(FD_ISSET(7, &set));
  EXPECT_EQ(1u, set.fd_count);
  // Id 9 plus these 100 is more than the set has room for. Additions to a full set are dropped, so
  // the count stops at FD_SETSIZE instead of running past the array.
  for (SOCKET s = 100; s < 200; ++s) FD_SET(s, &set);
  EXPECT_EQ(static_cast<UINT>(FD_SETSIZE), set.fd_count);
}

TEST_F(NetHandles, OptionsRoundTrip) {
  SOCKET s = StreamSocket();
  linger l{};
  int len = sizeof(l);
  ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&l), &len));
  EXPECT_EQ(1, l.l_onoff);
  // Linger on with a time of zero makes a close reset the connection instead of sending leftover
  // data.
  EXPECT_EQ(0, l.l_linger);
  int on = 1, value = 0;
  len = sizeof(value);
  EXPECT_EQ(0, setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)));
  ASSERT_EQ(0, getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &len));
  EXPECT_NE(0, value);
  // The length is both input and output, so it is set again before each query.
  len = sizeof(value);
  ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&value), &len));
  EXPECT_EQ(SOCK_STREAM, value);
  EXPECT_EQ(SOCKET_ERROR, setsockopt(s, SOL_SOCKET, 0x4242, reinterpret_cast<const char*>(&on), sizeof(on)));
  EXPECT_EQ(WSAENOPROTOOPT, WSAGetLastError());
  // Two bytes are too short for an int option, which is refused instead of being read past its
  // end.
  EXPECT_EQ(SOCKET_ERROR, setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), 2));
  EXPECT_EQ(WSAEFAULT, WSAGetLastError());
  EXPECT_EQ(0, closesocket(s));
}

namespace {

TEST(NetResolve, LooksUpIPv4Names) {
  hostent* h = gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  in_addr first;
  // Copied out before the next lookup, because the returned hostent belongs to the library and a
  // later call may overwrite it.
  std::memcpy(&first, h->h_addr_list[0], 4);
  EXPECT_EQ(ntohl(first.s_addr), 0x7F000001u);
  h = gethostbyname("10.1.2.3");  // a dotted name resolves to itself
  ASSERT_NE(h, nullptr);
  std::memcpy(&first, h->h_addr_list[0], 4);
  EXPECT_EQ(ntohl(first.s_addr), 0x0A010203u);
}

TEST(NetResolve, EmptyAndUnknownNamesFail) {
  EXPECT_EQ(gethostbyname(""), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  EXPECT_EQ(gethostbyname(nullptr), nullptr);
  // The .invalid top-level domain is reserved and never resolves, so this doesn't depend on the
  // network's name servers.
  EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
}

}  // namespace

namespace {

TEST(NetResolve, ReverseLookup) {
  // The address is passed as raw bytes in network order, together with its length of 4.
  const ULONG loopback = htonl(0x7F000001u);
  hostent* h = gethostbyaddr(reinterpret_cast<const char*>(&loopback), 4, AF_INET);
  ASSERT_NE(h, nullptr);  // the hosts file names 127.0.0.1
  EXPECT_NE(h->h_name[0], '\0');
  in_addr back;
  std::memcpy(&back, h->h_addr_list[0], 4);
  EXPECT_EQ(back.s_addr, loopback);
  // An IPv4 address is 4 bytes, so a length of 3 is refused as a bad argument rather than looked
  // up.
  EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&loopback), 3, AF_INET), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(gethostbyaddr(nullptr, 4, AF_INET), nullptr);
}

}  // namespace
