#include "platform/net/port.h"

#include "platform/net/socketobject.h"
#include "platform/net/sys.h"

namespace zepnet {

namespace {
constexpr uint64_t kWakeData = 0;  // handle ids start at 0x100
constexpr uint64_t kSendKickData = 1;
// Gathered sends are written at the latest after this many packets were
// taken from a queue that never ran empty.
constexpr size_t kGatherPackets = 1024;

// The longest single wait of a thread watching the descriptors. A wake
// meant for it and taken by the reactor is passed on (Dispatch), so this is
// only a bound should one still be lost; the transport's workers never wait
// longer than 50 ms at a time anyway, so an idle watcher wakes no more often
// than its own waits end.
constexpr int kPollSliceMs = 50;

thread_local bool t_gathering = false;
thread_local const Port* t_waitsOn = nullptr;  // the port this thread last waited on
thread_local const Port* t_pollsFor = nullptr;  // the port this thread watches the descriptors of
}  // namespace

bool Port::GathersFor() const { return t_gathering && t_waitsOn == this; }

void Port::Gather(const std::shared_ptr<SocketObject>& sock) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_gathered.push_back(sock);
}

void Port::FlushGathered(bool force) {
  // Swapped with the port's list, so both keep their room.
  thread_local std::vector<std::weak_ptr<SocketObject>> due;
  due.clear();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_gathered.empty()) return;
    if (!force && !m_queue.empty() && m_takenSinceFlush < kGatherPackets) return;
    m_takenSinceFlush = 0;
    due.swap(m_gathered);
  }
  for (auto& weak : due)
    if (std::shared_ptr<SocketObject> sock = weak.lock()) sock->FlushGathered();
  due.clear();
}

bool Port::HandsOffSends() const {
  return t_waitsOn == this && m_queueLength.load(std::memory_order_relaxed) != 0 && !m_closed.load();
}

bool Port::HandOff(const std::shared_ptr<SocketObject>& sock) {
  bool kick = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return false;
    m_handed.push_back(sock);
    if (!m_reactorActive && !m_sendKicked) kick = m_sendKicked = true;
  }
  if (kick) sys::EventSignal(m_sendKick);
  return true;
}

void Port::FlushHanded() {
  thread_local std::vector<std::weak_ptr<SocketObject>> due;
  due.clear();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_handed.empty()) return;
    due.swap(m_handed);
  }
  for (auto& weak : due)
    if (std::shared_ptr<SocketObject> sock = weak.lock()) sock->FlushHanded();
  due.clear();
}

std::shared_ptr<Port> Port::Create(DWORD* error) {
  std::shared_ptr<Port> port(new Port);
  port->m_epoll = sys::EpollCreate();
  port->m_wake = sys::EventCreate();
  port->m_sendKick = sys::EventCreate();
  if (port->m_epoll < 0 || port->m_wake < 0 || port->m_sendKick < 0 ||
      sys::EpollAdd(port->m_epoll, port->m_wake, kWakeData) != 0 ||
      sys::EpollAdd(port->m_epoll, port->m_sendKick, kSendKickData) != 0) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  try {
    port->m_reactor = std::thread([p = port.get()] { p->Run(); });
  } catch (...) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return port;
}

Port::~Port() {
  if (m_reactor.joinable()) {  // only when the port was never closed
    m_stop = true;
    m_reactorWait.notify_all();
    sys::EventSignal(m_wake);
    if (m_reactor.get_id() == std::this_thread::get_id())
      m_reactor.detach();
    else
      m_reactor.join();
  }
  sys::Close(m_epoll);
  sys::Close(m_wake);
  sys::Close(m_sendKick);
}

void Port::Queue(const Packet& packet) {
  bool kick = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return;
    m_queue.push_back(packet);
    NoteQueueLength();
    // A thread watching the descriptors sleeps in epoll, not on m_ready.
    if (m_workerPolls && !m_kicked && t_pollsFor != this) kick = m_kicked = true;
  }
  m_ready.notify_one();
  if (kick) sys::EventSignal(m_wake);
}

bool Port::WaitReady(std::unique_lock<std::mutex>& guard, DWORD ms, DWORD* error) {
  auto ready = [this] { return m_closed || !m_queue.empty(); };
  if (ms == INFINITE) {
    m_ready.wait(guard, ready);
  } else if (!m_ready.wait_for(guard, std::chrono::milliseconds(ms), ready)) {
    *error = WAIT_TIMEOUT;
    return false;
  }
  if (m_closed) {
    *error = ERROR_ABANDONED_WAIT_0;
    return false;
  }
  return true;
}

bool Port::Dequeue(DWORD ms, Packet* packet, bool* got, DWORD* error) {
  *got = false;
  t_waitsOn = this;
  FlushGathered(false);
  std::unique_lock<std::mutex> guard(m_lock);
  if (!WaitReady(guard, ms, error)) return false;
  *packet = m_queue.front();
  m_queue.pop_front();
  NoteQueueLength();
  ++m_takenSinceFlush;
  *got = true;
  *error = packet->error;
  return packet->error == 0;
}

bool Port::Dispatch(const sys::Event* events, int n) {
  bool go = true;
  bool flush = false;
  for (int i = 0; i < n; ++i) {
    if (events[i].data == kSendKickData) {
      sys::EventDrain(m_sendKick);
      std::lock_guard<std::mutex> guard(m_lock);
      m_sendKicked = false;
      flush = true;
      continue;
    }
    if (events[i].data == kWakeData) {
      sys::EventDrain(m_wake);
      if (m_stop) {
        // Whoever took it, the reactor must see it too.
        if (t_pollsFor == this) sys::EventSignal(m_wake);
        go = false;
      } else {
        // Drained: the next packet queued for the watcher wakes it again. A
        // wake the reactor took from the watching worker is passed on (the
        // reactor stands aside next, so it goes to the worker).
        bool passOn = false;
        {
          std::lock_guard<std::mutex> guard(m_lock);
          m_kicked = false;
          if (t_pollsFor != this && m_workerPolls && !m_queue.empty()) passOn = m_kicked = true;
        }
        if (passOn) sys::EventSignal(m_wake);
      }
      continue;
    }
    if (const std::shared_ptr<SocketObject>& s = Handles().FindSocketCached(events[i].data)) s->OnReady(events[i].hangup);
  }
  if (flush) FlushHanded();
  return go;
}

void Port::PollForPackets(std::unique_lock<std::mutex>& guard, DWORD ms) {
  m_workerPolls = true;
  m_kicked = false;
  const bool reactorWaits = m_reactorPolls;
  guard.unlock();
  // Out of its wait, the reactor stands aside.
  if (reactorWaits) sys::EventSignal(m_wake);
  t_pollsFor = this;
  const auto start = std::chrono::steady_clock::now();
  sys::Event events[64];
  for (;;) {
    int slice = kPollSliceMs;
    if (ms != INFINITE) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (spent >= static_cast<long long>(ms)) break;
      if (static_cast<long long>(ms) - spent < slice) slice = static_cast<int>(ms - spent);
    }
    const int n = sys::EpollWait(m_epoll, events, 64, slice);
    const bool go = Dispatch(events, n > 0 ? n : 0);
    guard.lock();
    if (!go || m_closed || !m_queue.empty()) break;
    m_kicked = false;
    guard.unlock();
  }
  if (!guard.owns_lock()) guard.lock();
  t_pollsFor = nullptr;
  m_workerPolls = false;
  m_kicked = false;
  // The reactor, standing aside, takes the descriptors back.
  m_reactorWait.notify_all();
}

size_t Port::DequeueMany(DWORD ms, Packet* packets, size_t max, DWORD* error) {
  t_waitsOn = this;
  // The batch handled since the last call is the unit: its answers go now.
  FlushGathered(true);
  std::unique_lock<std::mutex> guard(m_lock);
  if (m_queue.empty() && !m_closed && ms != 0 && !m_workerPolls) {
    PollForPackets(guard, ms);
    if (m_queue.empty() && !m_closed) {
      *error = WAIT_TIMEOUT;
      return 0;
    }
  }
  if (!WaitReady(guard, ms, error)) return 0;
  size_t n = 0;
  while (n < max && !m_queue.empty()) {
    packets[n++] = m_queue.front();
    m_queue.pop_front();
  }
  NoteQueueLength();
  m_takenSinceFlush += n;
  return n;
}

bool Port::Close() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return false;
    m_closed = true;
    m_queue.clear();
    NoteQueueLength();
    m_retries.clear();
    m_gathered.clear();
    m_handed.clear();
  }
  m_ready.notify_all();
  m_stop = true;
  m_reactorWait.notify_all();
  // Twice: the reactor and a thread watching the descriptors each wake.
  sys::EventSignal(m_wake);
  sys::EventSignal(m_wake);
  if (m_reactor.joinable() && m_reactor.get_id() != std::this_thread::get_id()) m_reactor.join();
  return true;
}

bool Port::Watch(int fd, uint64_t id) { return fd >= 0 && sys::EpollAdd(m_epoll, fd, id) == 0; }

void Port::Unwatch(int fd) {
  if (fd >= 0) sys::EpollRemove(m_epoll, fd);
}

void Port::RetryLater(uint64_t id, std::chrono::milliseconds delay) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return;
    for (const auto& r : m_retries)
      if (r.first == id) return;
    m_retries.emplace_back(id, std::chrono::steady_clock::now() + delay);
  }
  // Let the reactor take the new deadline, in its wait on the descriptors or
  // standing aside.
  sys::EventSignal(m_wake);
  m_reactorWait.notify_all();
}

size_t Port::QueuedCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_queue.size();
}

void Port::Run() {
  // What the reactor reads for a busy thread goes no further than the
  // receive asked (see SetReadsAhead).
  SetReadsAhead(false);
  sys::Event events[64];
  std::vector<uint64_t> due;
  while (!m_stop) {
    int timeout = -1;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      // While a worker watches the descriptors, the reactor only fires the
      // retries that fall due.
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        timeout = -1;
        for (const auto& r : m_retries) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(r.second - now).count();
          int ms = left < 0 ? 0 : static_cast<int>(left) + 1;
          if (timeout < 0 || ms < timeout) timeout = ms;
        }
        if (!m_workerPolls || m_stop || timeout == 0 || !m_handed.empty()) break;
        // Until the worker stops watching, a retry is added or falls due, or
        // the port stops: an idle port costs no wake-ups. Not looking at the
        // hand-off list meanwhile: a hand-off signals m_sendKick, which the
        // watching thread takes.
        m_reactorActive = false;
        if (timeout < 0) {
          m_reactorWait.wait(guard);
        } else {
          m_reactorWait.wait_for(guard, std::chrono::milliseconds(timeout));
        }
        m_reactorActive = true;
      }
      if (m_stop) break;
      if (!m_handed.empty()) {
        // Sends handed off while the reactor was busy (or standing aside).
        guard.unlock();
        FlushHanded();
        continue;
      }
      if (m_workerPolls) timeout = 0;  // here for the retries only
      m_reactorPolls = true;
      m_reactorActive = false;
    }
    const int n = sys::EpollWait(m_epoll, events, 64, timeout);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_reactorPolls = false;
      m_reactorActive = true;
    }
    if (!Dispatch(events, n > 0 ? n : 0)) break;
    due.clear();
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (size_t i = 0; i < m_retries.size();) {
        if (m_retries[i].second <= now) {
          due.push_back(m_retries[i].first);
          m_retries[i] = m_retries.back();
          m_retries.pop_back();
        } else {
          ++i;
        }
      }
    }
    for (uint64_t id : due)
      if (std::shared_ptr<SocketObject> s = Handles().FindSocket(id)) s->OnReady();
  }
}

}  // namespace zepnet

void SetSendGathering(bool on) { zepnet::t_gathering = on; }
