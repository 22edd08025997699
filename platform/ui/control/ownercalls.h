// COwnerThreadCalls: lets worker threads run work on the thread that owns a
// control (its window thread) and wait for it.
//
// A call from a worker is queued and a message posted to a hidden window of
// the owner thread; the owner's message loop runs it, or the owner runs it
// itself while it waits for a worker (ServeUntil), so an owner waiting for a
// worker never blocks a worker that waits for the owner. Cancel ends every
// wait at once without running the work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/uitypes.h"

class COwnerThreadCalls {
 public:
  // On the owner thread (it makes the hidden window).
  COwnerThreadCalls();
  // On the owner thread: cancels and destroys the window.
  ~COwnerThreadCalls();
  COwnerThreadCalls(const COwnerThreadCalls&) = delete;
  COwnerThreadCalls& operator=(const COwnerThreadCalls&) = delete;

  bool IsOwnerThread() const { return std::this_thread::get_id() == m_owner; }
  HWND Window() const { return m_window; }

  // Runs `work` on the owner thread and waits for it; on the owner thread it
  // runs at once. False, without running it, once cancelled or when the
  // owner's queue refuses the message.
  bool Call(std::function<void()> work);
  // Owner thread: runs every queued call.
  void RunPending();
  // Owner thread: runs queued calls until `done` is true; `done` is looked
  // at again whenever a call arrives and whenever Notify is called.
  void ServeUntil(const std::function<bool()>& done);
  // Any thread: wakes ServeUntil to look at its condition.
  void Notify();
  // Any thread: no call runs any more; waiting and later callers get false.
  void Cancel();
  bool IsCancelled() const { return m_cancelled.load(); }
  // Owner thread: true while a queued call runs (work that waits for the
  // calling worker would wait for ever there).
  bool InCall() const { return m_depth > 0; }

 private:
  struct Pending {
    std::function<void()> work;
    bool taken = false;
    bool done = false;
    bool ran = false;
  };

  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  std::shared_ptr<Pending> Take();

  const std::thread::id m_owner;
  HWND m_window = nullptr;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<Pending>> m_queue;
  uint64_t m_notices = 0;
  std::atomic<bool> m_cancelled{false};
  int m_depth = 0;  // owner thread only
};
