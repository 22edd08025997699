// The layer's Linux side: descriptors, epoll and eventfd behind neutral
// types, with errno turned into Winsock error codes. Only sys.cpp includes
// the system's socket headers; the rest of the layer sees these calls.
// Failures return the negated WSAE... code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepnet {
namespace sys {

// An IPv4 address and port, both in network byte order.
struct Addr4 {
  uint32_t addr = 0;
  uint16_t port = 0;
};

struct IoVec {
  void* base;
  size_t len;
};

enum class Option { ReuseAddr, KeepAlive, Broadcast, SendBuffer, ReceiveBuffer, NoDelay };

// The Winsock code for an errno value.
int MapErrno(int e);

// A non-blocking, close-on-exec IPv4 socket of type 1 (stream) or 2
// (datagram): the descriptor or a negated error.
int Socket(int type);
void Close(int fd);
int SetOption(int fd, Option o, int value);
int GetOption(int fd, Option o, int* value);
int SetLinger(int fd, bool on, int seconds);
// Reads and clears the pending socket error (0 when none).
int TakeError(int fd);
int Bind(int fd, const Addr4& a);
int Listen(int fd, int backlog);
// 0 when connected at once, -WSAEWOULDBLOCK while under way, else an error.
int Connect(int fd, const Addr4& a);
// A new non-blocking descriptor, or a negated error.
int Accept(int fd);
int LocalName(int fd, Addr4* a);
int PeerName(int fd, Addr4* a);
int Shutdown(int fd, int how);
// Bytes moved (0 at the end of a stream), or a negated error
// (-WSAEWOULDBLOCK when nothing can move now).
long ReceiveV(int fd, const IoVec* v, int count);
long SendV(int fd, const IoVec* v, int count);
// `truncated` is set when a datagram did not fit.
long ReceiveFrom(int fd, void* buf, size_t len, Addr4* from, bool* truncated);
long SendTo(int fd, const void* buf, size_t len, const Addr4* to);
// True when a receive would not block (data, end of stream or an error).
bool HasInput(int fd);

// poll(2) of one or more descriptors.
struct PollItem {
  int fd;
  bool wantRead;
  bool wantWrite;
  bool readable;  // results
  bool writable;
  bool failed;    // error or hang-up
};
// Number of items with a result, 0 on time-out (timeoutMs -1: no limit).
int Poll(PollItem* items, size_t count, int timeoutMs);

// epoll in edge-triggered mode; `data` comes back with each event.
struct Event {
  uint64_t data;
  bool in;
  bool out;
  bool failed;
  bool hangup;  // the peer closed its side, or the connection failed
};
int EpollCreate();
int EpollAdd(int ep, int fd, uint64_t data);
void EpollRemove(int ep, int fd);
// Number of events (0 on time-out or interruption).
int EpollWait(int ep, Event* events, int max, int timeoutMs);
int EventCreate();
void EventSignal(int fd);
void EventDrain(int fd);

// Up to `max` IPv4 addresses of `name` (network byte order) into `out`: the
// number found, or a negated Winsock code (WSAHOST_NOT_FOUND when the name
// has no IPv4 address).
int ResolveIPv4(const char* name, uint32_t* out, int max);
// The registered name of an IPv4 address (network byte order) into `out`
// (room for `size` bytes, NUL-terminated): 0, or a negated Winsock code.
int ReverseIPv4(uint32_t addr, char* out, size_t size);

}  // namespace sys
}  // namespace zepnet
