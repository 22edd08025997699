// A completion port: a packet queue with waiters, and one reactor thread that
// watches its sockets' descriptors (edge-triggered epoll) and lets each socket
// carry its waiting operations forward.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/handles.h"
#include "platform/net/iocp.h"
#include "platform/net/sys.h"

namespace zepnet {

class SocketObject;

struct Packet {
  DWORD bytes;
  ULONG_PTR key;
  OVERLAPPED* overlapped;
  DWORD error;  // 0 for success
};

class Port : public Object {
 public:
  // A running port, or null with the error.
  static std::shared_ptr<Port> Create(DWORD* error);
  ~Port() override;

  // Appends a packet; dropped once the port is closed.
  void Queue(const Packet& packet);
  // The three outcomes of GetQueuedCompletionStatus: TRUE with a successful
  // packet; FALSE with a failed one (packet filled, *error its code); FALSE
  // without packet (*error WAIT_TIMEOUT or ERROR_ABANDONED_WAIT_0).
  bool Dequeue(DWORD ms, Packet* packet, bool* got, DWORD* error);
  // Up to `max` packets in one wait: how many were taken (0 with *error
  // WAIT_TIMEOUT or ERROR_ABANDONED_WAIT_0). A caller that finds the queue
  // empty watches the descriptors itself while it waits (one thread at a
  // time; the reactor stands aside meanwhile), so what becomes ready is
  // carried on by the thread that handles it, without a hand-over.
  size_t DequeueMany(DWORD ms, Packet* packets, size_t max, DWORD* error);
  // Wakes every waiter, drops the queue and stops the reactor. False when
  // already closed.
  bool Close();
  bool IsClosed() const { return m_closed.load(); }

  // Descriptor watching for the socket with handle id `id`.
  bool Watch(int fd, uint64_t id);
  void Unwatch(int fd);
  // Has the reactor call the socket back after `delay` (used when accepts
  // run out of descriptors).
  void RetryLater(uint64_t id, std::chrono::milliseconds delay);

  size_t QueuedCount() const;
  // Packets queued by the reactor's own thread: readiness it carried forward
  // for the threads that handle completions (tests).
  size_t QueuedByReactor() const;
  // How long the reactor leaves the descriptors to a thread that stopped
  // watching them to handle packets (microseconds); the previous value.
  // For tests.
  static long SetWatcherGrace(long micros);

  // Send gathering (iocp.h SetSendGathering). Whether the calling thread
  // gathers its sends on this port; a socket with gathered sends, written at
  // the next flush.
  bool GathersFor() const;
  void Gather(const std::shared_ptr<SocketObject>& sock);

  // Send hand-off. A thread that handles this port's completions while more
  // wait in the queue leaves the writing of a stream's sends to the reactor,
  // so the system calls of sending (and of the peer's wake-up they carry)
  // run beside the handling rather than in its way. A thread that is about
  // to run out of completions writes its sends itself, so a lone answer
  // never waits for a second thread.
  bool HandsOffSends() const;
  // Queues the socket's waiting sends for the reactor (or for a thread
  // watching the descriptors in its stead); false once the port is closed.
  bool HandOff(const std::shared_ptr<SocketObject>& sock);

 private:
  // Writes the gathered sockets' sends when the queue is empty or enough
  // packets were taken since the last flush.
  void FlushGathered(bool force);
  // Writes the sends handed off so far.
  void FlushHanded();
  // The queue changed (under m_lock).
  void NoteQueueLength() { m_queueLength.store(m_queue.size(), std::memory_order_relaxed); }
  // Waits for the queue under `guard`; false on time-out or close (*error set).
  bool WaitReady(std::unique_lock<std::mutex>& guard, DWORD ms, DWORD* error);
  // Watches the descriptors on the calling thread until a packet is queued,
  // the port closes or `ms` went by; `guard` is held again on return. True
  // when the reactor is to be woken (after unlocking).
  bool PollForPackets(std::unique_lock<std::mutex>& guard, DWORD ms);
  // Carries the sockets of `n` readiness events forward; false when the
  // port is stopping.
  bool Dispatch(const sys::Event* events, int n);
  Port() : Object(Kind::Port) {}
  void Run();

  mutable std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<Packet> m_queue;
  std::atomic<size_t> m_queueLength{0};  // m_queue.size(), read without the lock
  std::atomic<bool> m_closed{false};
  std::vector<std::pair<uint64_t, std::chrono::steady_clock::time_point>> m_retries;
  std::vector<std::weak_ptr<SocketObject>> m_gathered;  // guarded by m_lock
  size_t m_takenSinceFlush = 0;                          // guarded by m_lock
  // Sockets whose sends were handed off (guarded by m_lock). While the
  // reactor is between two waits it looks at the list before it waits
  // again; otherwise a hand-off signals m_sendKick once, and whoever
  // watches the descriptors writes them.
  std::vector<std::weak_ptr<SocketObject>> m_handed;
  bool m_reactorActive = false;
  bool m_sendKicked = false;
  int m_sendKick = -1;  // eventfd

  // A thread waiting in DequeueMany watches the descriptors (guarded by
  // m_lock); the reactor stands aside meanwhile, and a packet queued by
  // another thread wakes the watcher through m_wake.
  bool m_workerPolls = false;
  bool m_reactorPolls = false;  // the reactor is in (or about to enter) its epoll wait
  bool m_kicked = false;        // m_wake was signalled for the watcher
  std::condition_variable m_reactorWait;
  // The reactor waits on m_reactorWait (standing aside, or giving a thread
  // that just stopped watching the time to come back); a hand-off wakes it
  // there rather than through m_sendKick.
  bool m_reactorAside = false;
  // When the last thread stopped watching the descriptors (valid once
  // m_watcherLeft is set). A thread that handled what it found and comes
  // back within kWatcherGrace keeps the descriptors to itself: the reactor
  // does not wait in the same epoll set meanwhile, where it could take a
  // readiness meant for that thread and hand it over.
  bool m_watcherLeft = false;
  std::chrono::steady_clock::time_point m_watcherLeftAt;
  size_t m_queuedByReactor = 0;
  uint64_t m_busyLeaves = 0;    // times a watcher left to handle packets
  bool m_reactorQuiet = false;  // the reactor waits without looking every grace
  // A thread about to watch waits on m_asideWait until the reactor has left
  // its own epoll wait (or a packet came), so the two never wait together.
  bool m_awaitsAside = false;
  std::condition_variable m_asideWait;

  int m_epoll = -1;
  int m_wake = -1;  // eventfd that wakes whoever watches the descriptors
  std::atomic<bool> m_stop{false};
  std::thread m_reactor;
};

}  // namespace zepnet
