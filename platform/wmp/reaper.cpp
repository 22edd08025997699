/*
 * DestroyLater puts handles on a queue guarded by one mutex, and a single worker thread, started
 * on demand, takes them off in order and ends each with the mutex released. Two counters, handles
 * queued and handles ended, let WaitDestroyed know when to return.
 */
#include "platform/wmp/reaper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace wmp {

namespace {

class CReaper {
 public:
  // The thread object is moved out under the lock but joined without it, because Run needs the
  // mutex to finish the queue.
  ~CReaper() {
    std::thread worker;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stopping = true;
      worker = std::move(m_worker);
    }
    m_wake.notify_all();
    if (worker.joinable()) worker.join();
    // Whatever came after the worker was stopped.
    for (mpv_handle* h : m_queue) mpv_terminate_destroy(h);
  }

  void Add(mpv_handle* handle) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (!m_stopping) {
        if (!m_worker.joinable()) {
          try {
            // The new thread blocks on m_lock until Add has queued the handle.
            m_worker = std::thread([this] { Run(); });
          } catch (const std::system_error&) {
          }
        }
        if (m_worker.joinable()) {
          m_queue.push_back(handle);
          ++m_added;
          m_wake.notify_all();
          return;
        }
      }
    }
    mpv_terminate_destroy(handle);
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> g(m_lock);
    // Fixed on entry: with 3 added and 1 ended, it waits for m_ended to reach 3, and later
    // additions do not prolong the wait.
    const uint64_t target = m_added;
    m_done.wait(g, [&] { return m_ended >= target || !m_worker.joinable(); });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
      m_wake.wait(g, [&] { return m_stopping || !m_queue.empty(); });
      // Stopping alone does not end the loop; queued handles go first.
      if (m_queue.empty()) return;
      mpv_handle* h = m_queue.front();
      m_queue.pop_front();
      g.unlock();
      mpv_terminate_destroy(h);
      g.lock();
      ++m_ended;
      m_done.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::deque<mpv_handle*> m_queue;
  std::thread m_worker;
  bool m_stopping = false;
  uint64_t m_added = 0;
  uint64_t m_ended = 0;
};

// Not leaked on purpose: its destructor ends the queued handles and joins the
// worker before this code is unloaded.
CReaper& Reaper() {
  static CReaper reaper;
  return reaper;
}

}  // namespace

void DestroyLater(mpv_handle* handle) {
  if (handle) Reaper().Add(handle);
}

void WaitDestroyed() { Reaper().WaitIdle(); }

}  // namespace wmp
}  // namespace platform
