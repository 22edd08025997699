// Completion round trips of the network layer on loopback: a posted packet
// through a port, and an overlapped ping-pong over one connection.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "platform/net/mswsock.h"
#include "platform/net/winsock.h"

namespace {

// Ties the socket layer's startup to a scope. Declared ahead of a Connection, it is destroyed
// after it, so the sockets close before WSACleanup runs.
struct Library {
  Library() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Library() { WSACleanup(); }
};

// A queued packet handed back to the same thread.
void BM_PostedPacket(benchmark::State& state) {
  Library lib;
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  OVERLAPPED ov{};
  DWORD bytes;
  ULONG_PTR key;
  OVERLAPPED* got;
  for (auto _ : state) {
    PostQueuedCompletionStatus(port, 1, 2, &ov);
    GetQueuedCompletionStatus(port, &bytes, &key, &got, INFINITE);
    benchmark::DoNotOptimize(got);
  }
  CloseHandle(port);
}
BENCHMARK(BM_PostedPacket);

struct Connection {
  HANDLE port = nullptr;
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;

  bool Open() {
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(a);
    // The zeroed port lets the system choose one; getsockname then writes the choice into a, which
    // connect uses below.
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    CreateIoCompletionPort(reinterpret_cast<HANDLE>(listener), port, 0, 0);
    server = socket(AF_INET, SOCK_STREAM, 0);
    CreateIoCompletionPort(reinterpret_cast<HANDLE>(server), port, 2, 0);
    char buffer[128];
    OVERLAPPED ov{};
    DWORD n;
    // The accept is posted before the connect because this one thread does both. With a receive
    // length of 0 it completes on the connection alone, without waiting for data. The buffer holds
    // two address areas, 64 + 64 = 128 bytes, and each must be at least 16 bytes larger than the
    // address.
    AcceptEx(listener, server, buffer, 0, 64, 64, &n, &ov);
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
    CreateIoCompletionPort(reinterpret_cast<HANDLE>(client), port, 1, 0);
    OVERLAPPED* got;
    ULONG_PTR key;
    BOOL ok = GetQueuedCompletionStatus(port, &n, &key, &got, 5000);
    // The listener closes only after the wait, since closing it would cancel a pending accept.
    closesocket(listener);
    int on = 1;
    // Without this, small messages could be held back for an acknowledgement, and that delay would
    // be measured.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
    return ok && got == &ov;
  }
  ~Connection() {
    closesocket(client);
    closesocket(server);
    CloseHandle(port);
  }
};

// One message out and back: the client sends, the server receives it whole
// and sends it back, the client receives it whole. Every step is one
// completion dequeued by this thread.
void BM_PingPong(benchmark::State& state) {
  Library lib;
  Connection c;
  if (!c.Open()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  const size_t size = static_cast<size_t>(state.range(0));
  std::string out(size, 'p'), serverBuf(size, '\0'), clientBuf(size, '\0');
  OVERLAPPED sendOv{}, serverRecvOv{}, serverSendOv{}, clientRecvOv{};
  // Clears and reuses the caller's OVERLAPPED, so the previous operation on it must have
  // completed. The local WSABUF may go at return, as Winsock captures it during the call.
  auto post = [](SOCKET s, char* data, size_t len, OVERLAPPED* ov, bool isSend) {
    WSABUF b{static_cast<ULONG>(len), data};
    DWORD n = 0, flags = 0;
    *ov = OVERLAPPED{};
    return isSend ? WSASend(s, &b, 1, &n, 0, ov, nullptr) : WSARecv(s, &b, 1, &n, &flags, ov, nullptr);
  };
  for (auto _ : state) {
    size_t serverGot = 0, clientGot = 0;
    post(c.server, &serverBuf[0], size, &serverRecvOv, false);
    post(c.client, &clientBuf[0], size, &clientRecvOv, false);
    post(c.client, &out[0], size, &sendOv, true);
    bool echoed = false;
    int sendsLeft = 2;
    // Having the whole echo is not enough: the send completions may still be queued, and the next
    // round clears their OVERLAPPEDs.
    while (clientGot < size || sendsLeft > 0) {
      DWORD n;
      ULONG_PTR key;
      OVERLAPPED* ov;
      if (!GetQueuedCompletionStatus(c.port, &n, &key, &ov, 5000)) {
        state.SkipWithError("completion failed");
        return;
      }
      // TCP may deliver a message in pieces: if 40000 of 65536 bytes come first, the next receive
      // asks for 25536 at offset 40000. The echo goes out once all are in.
      if (ov == &serverRecvOv) {
        serverGot += n;
        if (serverGot < size) {
          post(c.server, &serverBuf[serverGot], size - serverGot, &serverRecvOv, false);
        } else if (!echoed) {
          echoed = true;
          post(c.server, &serverBuf[0], size, &serverSendOv, true);
        }
      } else if (ov == &clientRecvOv) {
        clientGot += n;
        if (clientGot < size) post(c.client, &clientBuf[clientGot], size - clientGot, &clientRecvOv, false);
      } else {
        --sendsLeft;
      }
    }
    benchmark::DoNotOptimize(clientBuf.data());
  }
  // Each byte crosses twice, so a 1024-byte message counts as 2048 per round.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size) * 2);
}
BENCHMARK(BM_PingPong)->Arg(64)->Arg(1024)->Arg(65536)->UseRealTime();

}  // namespace
