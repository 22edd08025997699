/*
 * Gives a thread its message queue on first use, finds queues by thread number and wakes the
 * threads waiting on them. The thread-local ThreadQueue owns the queue, while the registry keeps
 * only a weak pointer. Sent messages wait in the receiver's incoming list until RunIncomingSends
 * runs them there and reports the result under the sender's lock. No queue lock is held while a
 * window procedure runs.
 */
#include "platform/ui/queue.h"

#include <atomic>
#include <map>

#include "platform/ui/state.h"
#include "platform/ui/winuser.h"

namespace platform {
namespace ui {

namespace {

std::mutex& RegistryLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::map<DWORD, std::weak_ptr<Queue>>& Registry() {
  static auto* r = new std::map<DWORD, std::weak_ptr<Queue>>;
  return *r;
}

std::atomic<DWORD> g_nextThread{1};

// Ends the thread's queue when the thread ends: nothing more is accepted and
// every sender still waiting gets its answer (0).
struct ThreadQueue {
  DWORD id = g_nextThread.fetch_add(1);
  std::shared_ptr<Queue> queue;

  ~ThreadQueue() {
    if (!queue) return;
    {
      std::lock_guard<std::mutex> g(RegistryLock());
      Registry().erase(id);
    }
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard<std::mutex> g(queue->lock);
      // Set under the lock PostTo checks it with, so a post either lands before the clearing or is
      // refused.
      queue->alive = false;
      pending.swap(queue->incoming);
      queue->posted.clear();
    }
    for (auto& sm : pending) {
      // Taken after the own queue's lock is released, so two threads ending together cannot block
      // each other.
      std::lock_guard<std::mutex> g(sm->sender->lock);
      sm->done = true;
      sm->sender->wake.notify_all();
    }
  }
};

thread_local ThreadQueue t_queue;

}  // namespace

DWORD CurrentThreadId() { return t_queue.id; }

std::shared_ptr<Queue> CurrentQueue() {
  if (!t_queue.queue) {
    auto q = std::make_shared<Queue>();
    q->thread = t_queue.id;
    t_queue.queue = q;
    std::lock_guard<std::mutex> g(RegistryLock());
    Registry()[t_queue.id] = q;
  }
  return t_queue.queue;
}

std::shared_ptr<Queue> QueueOfThread(DWORD thread) {
  std::lock_guard<std::mutex> g(RegistryLock());
  auto it = Registry().find(thread);
  // Null as well when the queue is gone but its entry is not yet erased.
  return it == Registry().end() ? nullptr : it->second.lock();
}

bool PostTo(const std::shared_ptr<Queue>& q, const MSG& msg) {
  if (!q) return false;
  std::lock_guard<std::mutex> g(q->lock);
  // A full queue refuses the message instead of dropping an older one.
  if (!q->alive || q->posted.size() >= kMaxPostedMessages) return false;
  q->posted.push_back(msg);
  ++q->arrivals;
  q->wake.notify_all();
  return true;
}

void Nudge(const std::shared_ptr<Queue>& q) {
  if (!q) return;
  std::lock_guard<std::mutex> g(q->lock);
  ++q->arrivals;
  q->wake.notify_all();
}

void RunIncomingSends(const std::shared_ptr<Queue>& q) {
  for (;;) {
    std::shared_ptr<SentMessage> sm;
    {
      std::lock_guard<std::mutex> g(q->lock);
      if (q->incoming.empty()) return;
      sm = q->incoming.front();
      q->incoming.pop_front();
      ++q->inSend;
    }
    const LRESULT r = CallProcedure(sm->hwnd, sm->message, sm->wParam, sm->lParam);
    {
      std::lock_guard<std::mutex> g(q->lock);
      --q->inSend;
    }
    std::lock_guard<std::mutex> g(sm->sender->lock);
    // Stored before done, so a sender that sees done also has the result.
    sm->result = r;
    sm->done = true;
    sm->sender->wake.notify_all();
  }
}

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(hwnd);
    if (!w || w->desktop) return 0;
    // Read under the lock but called outside it, since the procedure may use functions that lock
    // the state.
    proc = w->proc;
  }
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace ui
}  // namespace platform
