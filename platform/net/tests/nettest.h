// Shared helpers of the network layer's tests: a fixture that starts the
// library and checks that every handle and operation is gone at the end, and
// small loopback building blocks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/net/mswsock.h"
#include "platform/net/testhooks.h"
#include "platform/net/winsock.h"

namespace nettest {

// A generous bound for waits that should end quickly.
constexpr DWORD kWaitMs = 5000;

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Checks that the test closed everything it opened.
  void TearDown() override;
};

struct Completion {
  BOOL ok = FALSE;
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* ov = nullptr;
  DWORD error = 0;
};
Completion Dequeue(HANDLE port, DWORD ms = kWaitMs);

sockaddr_in Loopback(USHORT portHostOrder);
USHORT PortOf(const sockaddr_in& a);
sockaddr_in LocalName(SOCKET s);

// A stream socket listening on 127.0.0.1 on a free port; `bound` gets it.
SOCKET Listen(sockaddr_in* bound);
// A stream socket, non-blocking, linger {1, 0}, as the transport opens them.
SOCKET StreamSocket();

// Both ends of one loopback connection, each associated with `port` under
// the given keys; the server end came through AcceptEx.
struct Pair {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
};
Pair Connect(HANDLE port, ULONG_PTR clientKey, ULONG_PTR serverKey);
void Close(Pair& p);

// One overlapped receive or send with its own buffer.
struct Io {
  OVERLAPPED ov{};
  std::string data;
};
// The WSARecv/WSASend result: 0, or the error (WSA_IO_PENDING when pending).
int PostReceive(SOCKET s, Io& io, size_t length);
int PostSend(SOCKET s, Io& io);

}  // namespace nettest
