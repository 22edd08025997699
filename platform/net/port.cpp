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

// How long the reactor leaves the descriptors alone after the thread that
// watched them stopped to handle what it found. A lone request and its
// answer take a few microseconds, after which that thread watches again;
// were the reactor to wait in the same epoll set meanwhile, the next
// readiness could go to it and reach the handling thread only through a
// second wake-up. A thread busy for longer gets the reactor's help.
constexpr long kWatcherGraceMicros = 200;
std::atomic<long> g_watcherGraceMicros{kWatcherGraceMicros};  // tests change it
std::chrono::microseconds WatcherGrace() {
  return std::chrono::microseconds(g_watcherGraceMicros.load(std::memory_order_relaxed));
}
thread_local const Port* t_reactorOf = nullptr;  // the port whose reactor this thread is

// The reactor's longest wait while a thread watches and nothing comes in:
// a watcher whose wait timed out leaves without telling the reactor (it is
// nearly always back at once), so this bounds how long descriptors can go
// unwatched when it is not.
constexpr std::chrono::milliseconds kQuietWait{kPollSliceMs};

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
  bool wakeReactor = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return false;
    m_handed.push_back(sock);
    if (m_reactorAside && !m_workerPolls)
      wakeReactor = true;  // no one watches: the reactor waits for a watcher to come back
    else if (!m_reactorActive && !m_sendKicked)
      kick = m_sendKicked = true;
  }
  if (wakeReactor) m_reactorWait.notify_all();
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
  bool aside = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return;
    m_queue.push_back(packet);
    NoteQueueLength();
    if (t_reactorOf == this) ++m_queuedByReactor;
    // A thread watching the descriptors sleeps in epoll, not on m_ready;
    // one about to watch waits on m_asideWait.
    if (m_awaitsAside)
      aside = true;
    else if (m_workerPolls && !m_kicked && t_pollsFor != this)
      kick = m_kicked = true;
  }
  m_ready.notify_one();
  if (aside) m_asideWait.notify_all();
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
          if (t_pollsFor != this && m_workerPolls && !m_awaitsAside && !m_queue.empty()) passOn = m_kicked = true;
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

bool Port::PollForPackets(std::unique_lock<std::mutex>& guard, DWORD ms) {
  m_workerPolls = true;
  m_kicked = false;
  const auto start = std::chrono::steady_clock::now();
  bool watch = true;
  if (m_reactorPolls) {
    // Out of its wait, the reactor stands aside. Until it has, this thread
    // does not wait in the same epoll set: the reactor's wake could go to
    // this thread and leave the reactor watching beside it, taking the
    // readiness this thread should carry.
    guard.unlock();
    sys::EventSignal(m_wake);
    guard.lock();
    m_awaitsAside = true;
    auto aside = [this] { return !m_reactorPolls || !m_queue.empty() || m_closed; };
    if (ms == INFINITE)
      m_asideWait.wait(guard, aside);
    else
      m_asideWait.wait_for(guard, std::chrono::milliseconds(ms), aside);
    m_awaitsAside = false;
    watch = !m_reactorPolls && m_queue.empty() && !m_closed;
  }
  if (watch) {
    guard.unlock();
    t_pollsFor = this;
  }
  sys::Event events[64];
  while (watch) {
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
  m_watcherLeft = true;
  m_watcherLeftAt = std::chrono::steady_clock::now();
  if (m_queue.empty()) return false;  // timed out: back at once, as a rule
  // Leaving to handle packets. The reactor takes the descriptors back unless
  // this thread comes back within the grace; while packets keep coming it
  // looks every grace by itself, after a quiet spell it is woken.
  ++m_busyLeaves;
  if (!m_reactorQuiet) return false;
  m_reactorQuiet = false;
  return true;
}

size_t Port::DequeueMany(DWORD ms, Packet* packets, size_t max, DWORD* error) {
  t_waitsOn = this;
  // The batch handled since the last call is the unit: its answers go now.
  FlushGathered(true);
  std::unique_lock<std::mutex> guard(m_lock);
  bool wakeReactor = false;
  if (m_queue.empty() && !m_closed && ms != 0 && !m_workerPolls) {
    wakeReactor = PollForPackets(guard, ms);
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
  guard.unlock();
  if (wakeReactor) m_reactorWait.notify_all();  // not under the lock it wakes into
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
  m_asideWait.notify_all();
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

long Port::SetWatcherGrace(long micros) { return g_watcherGraceMicros.exchange(micros); }

size_t Port::QueuedByReactor() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_queuedByReactor;
}

size_t Port::QueuedCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_queue.size();
}

void Port::Run() {
  // What the reactor reads for a busy thread goes no further than the
  // receive asked (see SetReadsAhead).
  SetReadsAhead(false);
  t_reactorOf = this;
  sys::Event events[64];
  std::vector<uint64_t> due;
  uint64_t seenLeaves = 0;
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
        if (m_stop || timeout == 0 || !m_handed.empty()) break;
        // While no one watches, the thread that watched last gets the
        // grace to come back (it does not say so: the wait just ends).
        // While one watches and packets keep coming, the reactor looks
        // again every grace; after a quiet spell, only when woken (a
        // watcher leaving for packets, a hand-off, a retry, the close) or
        // after kQuietWait.
        std::chrono::steady_clock::duration wait;
        bool quiet = false;
        if (!m_workerPolls) {
          if (!m_watcherLeft) break;
          const auto away = now - m_watcherLeftAt;
          if (away >= WatcherGrace()) break;
          wait = WatcherGrace() - away;
          seenLeaves = m_busyLeaves;
        } else if (m_busyLeaves != seenLeaves) {
          wait = WatcherGrace();
          seenLeaves = m_busyLeaves;
        } else {
          wait = kQuietWait;
          quiet = true;
        }
        if (timeout >= 0 && std::chrono::milliseconds(timeout) < wait) wait = std::chrono::milliseconds(timeout);
        // Not looking at the hand-off list while a thread watches: a
        // hand-off signals m_sendKick, which the watching thread takes;
        // while none watches a hand-off wakes the reactor here.
        m_reactorActive = false;
        m_reactorAside = true;
        m_reactorQuiet = quiet;
        m_reactorWait.wait_for(guard, wait);
        m_reactorQuiet = false;
        m_reactorAside = false;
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
    bool asideWaiter;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_reactorPolls = false;
      m_reactorActive = true;
      asideWaiter = m_awaitsAside;
    }
    if (asideWaiter) m_asideWait.notify_all();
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
