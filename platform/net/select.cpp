// select over the layer's sockets: readiness by poll(2), with a failed
// connect kept as the socket's sticky state (Linux reports a refused connect
// as writable; Winsock reports it in exceptfds only).
#include <chrono>
#include <vector>

#include "platform/net/internal.h"

using zepnet::Fail;
using zepnet::SocketObject;
namespace sys = zepnet::sys;

namespace {

// Merges the caller's three sets into one entry per distinct socket, then looks at each socket in
// rounds. When something is ready or the time is up, the sets are rewritten to hold just the ready
// sockets; otherwise it polls for a short slice and looks again. Each entry shares ownership of
// its socket object, so the object outlives a close during the wait, which then ends the call with
// WSAENOTSOCK.
struct Entry {
  SOCKET id;
  std::shared_ptr<SocketObject> sock;
  bool wantRead = false;
  bool wantWrite = false;
  bool wantExcept = false;
  bool readable = false;
  bool writable = false;
  bool failed = false;  // exceptfds
};

Entry* FindEntry(std::vector<Entry>& entries, SOCKET id) {
  for (Entry& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

// Returns 0 or an error code. A socket listed in both readfds and writefds gets one entry with
// both flags set, so each round checks it once.
int Collect(FD_SET* set, int which, std::vector<Entry>* entries) {
  if (!set) return 0;
  if (set->fd_count > FD_SETSIZE) return WSAEINVAL;
  for (UINT i = 0; i < set->fd_count; ++i) {
    SOCKET id = set->fd_array[i];
    Entry* e = FindEntry(*entries, id);
    if (!e) {
      auto sock = zepnet::Handles().FindSocket(id);
      if (!sock) return WSAENOTSOCK;
      entries->push_back(Entry{id, std::move(sock)});
      e = &entries->back();
    }
    (which == 0 ? e->wantRead : which == 1 ? e->wantWrite : e->wantExcept) = true;
  }
  return 0;
}

// Looks at one socket now; fills `wait` with what a wait should watch.
// Returns false when the socket was closed.
bool Check(Entry& e, sys::PollItem* wait) {
  // Held through the zero-time poll below, so state and descriptor are read together.
  std::lock_guard<std::mutex> guard(e.sock->lock);
  SocketObject& s = *e.sock;
  if (s.IsClosed()) return false;
  // Runs before the flags are worked out, so a connect that has just finished or failed shows in
  // this same round.
  s.UpdateConnectState();
  using State = SocketObject::State;
  bool canRead = s.state == State::Listening || s.state == State::Connected || !s.IsStream();
  bool canWrite = s.state == State::Connected || !s.IsStream();
  *wait = sys::PollItem{s.fd, e.wantRead && canRead, (e.wantWrite && canWrite) || s.state == State::Connecting,
                        false, false, false};
  e.failed = e.wantExcept && s.state == State::ConnectFailed;
  e.readable = e.writable = false;
  if (wait->wantRead || (e.wantWrite && canWrite)) {
    sys::PollItem now = *wait;
    // Leaves out write interest that is there only to notice the end of a pending connect; it must
    // not count as writable.
    now.wantWrite = e.wantWrite && canWrite;
    sys::Poll(&now, 1, 0);
    // A hang-up or an error makes a receive return at once: readable.
    e.readable = now.wantRead && (now.readable || now.failed || s.Staged() > 0);
    e.writable = now.wantWrite && now.writable;
  }
  return true;
}

// Compacts the set in place, keeping its order; kept never passes i, so no unread slot is
// overwritten.
void Keep(FD_SET* set, const std::vector<Entry>& entries, int which) {
  if (!set) return;
  UINT kept = 0;
  for (UINT i = 0; i < set->fd_count; ++i) {
    SOCKET id = set->fd_array[i];
    for (const Entry& e : entries) {
      if (e.id != id) continue;
      bool ready = which == 0 ? e.readable : which == 1 ? e.writable : e.failed;
      if (ready) set->fd_array[kept++] = id;
      break;
    }
  }
  set->fd_count = kept;
}

}  // namespace

void WSAFDSetAdd(SOCKET s, FD_SET* set) {
  for (UINT i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return;
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}

void WSAFDSetRemove(SOCKET s, FD_SET* set) {
  for (UINT i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) {
      // The last socket fills the hole, so removal does not preserve order.
      set->fd_array[i] = set->fd_array[--set->fd_count];
      return;
    }
  }
}

int WSAFDIsSet(SOCKET s, const FD_SET* set) {
  for (UINT i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return 1;
  return 0;
}

int select(int, FD_SET* readfds, FD_SET* writefds, FD_SET* exceptfds, const timeval* timeout) {
  std::vector<Entry> entries;
  int error = Collect(readfds, 0, &entries);
  if (error == 0) error = Collect(writefds, 1, &entries);
  if (error == 0) error = Collect(exceptfds, 2, &entries);
  if (error != 0) return Fail(error);
  if (entries.empty()) return Fail(WSAEINVAL);
  if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(WSAEINVAL);

  using Clock = std::chrono::steady_clock;
  const bool forever = timeout == nullptr;
  Clock::time_point deadline = Clock::now();
  if (!forever) deadline += std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);

  std::vector<sys::PollItem> wait(entries.size());
  for (;;) {
    int ready = 0;
    std::vector<sys::PollItem> watch;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!Check(entries[i], &wait[i])) return Fail(WSAENOTSOCK);
      // Counts once per kind of readiness: a socket both readable and writable adds 2.
      ready += entries[i].readable + entries[i].writable + entries[i].failed;
      if (wait[i].wantRead || wait[i].wantWrite) watch.push_back(wait[i]);
    }
    Clock::time_point now = Clock::now();
    // Tested after the look, so a zero timeout still checks every socket once. On a time-out ready
    // is 0 and the sets come back empty.
    if (ready > 0 || (!forever && now >= deadline)) {
      Keep(readfds, entries, 0);
      Keep(writefds, entries, 1);
      Keep(exceptfds, entries, 2);
      return ready;
    }
    // Wait in slices (a close meanwhile is noticed at the next look).
    long long left = forever ? 100 : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // The added millisecond rounds up: 0.4 ms left truncates to 0 and becomes 1, which avoids
    // spinning on zero-length waits. With 250 ms left the slice is 100.
    int slice = static_cast<int>(left < 100 ? left : 100);
    sys::Poll(watch.data(), watch.size(), slice);
  }
}
