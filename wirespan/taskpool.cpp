#include "wirespan/taskpool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/tick.h"
#include "shared/qkptr.h"
#include "wirespan/processor.h"
#include "wirespan/wirecodes.h"

namespace {
// A frozen test clock only moves by a test's steps: look at it this often.
constexpr uint32_t kFrozenClockLookMs = 5;
constexpr uint32_t kRunningClockLookMs = 1000;
}  // namespace

struct CTaskPool::State {
  struct Item {
    CQKPtr<IProcessor> processor;
    CQKPtr<IMessage> message;
  };
  // A timer message waiting for its period.
  struct Held {
    Item item;
    uint32_t start;
    uint32_t period;
    bool onTimerThread;  // a connect check: run by the timer thread itself
  };

  std::mutex lock;
  std::condition_variable work;  // queue not empty, or stop
  std::condition_variable timers;  // a timer held, or stop
  std::condition_variable ended;  // a thread ended
  std::deque<Item> queue;
  std::vector<Held> held;
  bool timerWaiting = false;  // the timer thread sleeps until timerWakeAt
  uint32_t timerWakeAt = 0;
  uint64_t timerRounds = 0;
  bool stop = false;
  std::vector<std::thread> threads;  // kThreads workers, then the timer thread
  std::vector<char> done;  // per thread, guarded by lock

  void Run(size_t index);
  void RunTimers(size_t index);
  void Ended(size_t index);
};

namespace {

void HandleDeferred(const CTaskPool::State::Item& item) {
  try {
    item.processor->HandleDeferred(item.message.Get());
  } catch (...) {
    // deferred work never takes a pool thread down
  }
}

}  // namespace

void CTaskPool::State::Ended(size_t index) {
  std::lock_guard<std::mutex> hold(lock);
  done[index] = 1;
  ended.notify_all();
}

void CTaskPool::State::Run(size_t index) {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> hold(lock);
      work.wait(hold, [&] { return stop || !queue.empty(); });
      if (stop) break;
      item = std::move(queue.front());
      queue.pop_front();
    }
    HandleDeferred(item);
  }
  Ended(index);
}

void CTaskPool::State::RunTimers(size_t index) {
  std::vector<Held> due;
  std::unique_lock<std::mutex> hold(lock);
  while (!stop) {
    const uint32_t now = GetTickCount();
    uint32_t next = kRunningClockLookMs;
    for (size_t i = 0; i < held.size();) {
      const uint32_t passed = now - held[i].start;
      if (passed >= held[i].period) {
        due.push_back(std::move(held[i]));
        if (i + 1 != held.size()) held[i] = std::move(held.back());
        held.pop_back();
      } else {
        next = std::min(next, held[i].period - passed);
        ++i;
      }
    }
    if (due.empty()) {
      if (platform::testclock::IsFrozen()) next = std::min(next, kFrozenClockLookMs);
      timerWaiting = true;
      timerWakeAt = now + next;
      timers.wait_for(hold, std::chrono::milliseconds(next));
      timerWaiting = false;
      ++timerRounds;
      continue;
    }
    bool queued = false;
    for (Held& h : due) {
      if (h.onTimerThread) continue;
      queue.push_back(std::move(h.item));
      queued = true;
    }
    if (queued) work.notify_all();
    hold.unlock();
    for (Held& h : due) {
      if (h.onTimerThread) HandleDeferred(h.item);
    }
    due.clear();  // references released outside the lock
    hold.lock();
    ++timerRounds;
  }
  hold.unlock();
  Ended(index);
}

CTaskPool& CTaskPool::Instance() {
  static CTaskPool* pool = new CTaskPool;  // lives until the process ends
  return *pool;
}

HRESULT CTaskPool::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_starts++ > 0) return S_FALSE;
  auto state = std::make_shared<State>();
  state->done.assign(kThreads + 1, 0);
  for (size_t i = 0; i < kThreads; ++i)
    state->threads.emplace_back([state, i] { state->Run(i); });
  state->threads.emplace_back([state] { state->RunTimers(kThreads); });
  m_state = std::move(state);
  return S_OK;
}

HRESULT CTaskPool::Stop() {
  std::shared_ptr<State> state;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_starts == 0) return S_FALSE;
    if (--m_starts > 0) return S_FALSE;
    state = std::move(m_state);
  }
  std::deque<State::Item> dropped;
  std::vector<State::Held> droppedTimers;
  bool allEnded;
  {
    std::unique_lock<std::mutex> hold(state->lock);
    state->stop = true;
    dropped.swap(state->queue);
    droppedTimers.swap(state->held);
    state->work.notify_all();
    state->timers.notify_all();
    allEnded = state->ended.wait_for(hold, std::chrono::milliseconds(kStopWaitMs), [&] {
      return std::all_of(state->done.begin(), state->done.end(), [](char d) { return d != 0; });
    });
  }
  dropped.clear();  // references released outside the pool's lock
  droppedTimers.clear();
  size_t detached = 0;
  for (std::thread& t : state->threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // stopped from one of its own threads
    } else if (allEnded) {
      t.join();
    } else {
      // A thread that did not end in time cannot be killed safely: it keeps
      // the pool's state and ends on its own.
      t.detach();
      ++detached;
    }
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_detached = detached;
  return detached == 0 ? S_OK : E_ABORT;
}

std::shared_ptr<CTaskPool::State> CTaskPool::Current() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_state;
}

bool CTaskPool::IsStopping() {
  std::shared_ptr<State> state = Current();
  if (!state) return true;
  std::lock_guard<std::mutex> hold(state->lock);
  return state->stop;
}

HRESULT CTaskPool::Enqueue(IProcessor* processor, IMessage* msg) {
  if (processor == nullptr || msg == nullptr) return E_POINTER;
  std::shared_ptr<State> state = Current();
  if (!state) return 1;
  uint32_t timerId = 0, periodMs = 0;
  const bool timer = ReadTimerMessage(msg, &timerId, &periodMs) && periodMs != 0;
  State::Item item{CQKPtr<IProcessor>(processor), CQKPtr<IMessage>(msg)};
  bool wakeTimers = false;
  {
    std::lock_guard<std::mutex> hold(state->lock);
    if (state->stop) return 1;  // `item` is released after the lock is left
    if (timer) {
      const uint32_t now = GetTickCount();
      state->held.push_back(State::Held{std::move(item), now, periodMs, timerId == TIMER_CONNECT_POLL});
      // The timer thread is woken only when this one falls due before it
      // would wake anyway (hundreds of connect checks come and go each
      // second).
      wakeTimers = state->timerWaiting && static_cast<int32_t>(now + periodMs - state->timerWakeAt) < 0;
    } else {
      state->queue.push_back(std::move(item));
    }
  }
  if (wakeTimers) {
    state->timers.notify_one();
  } else if (!timer) {
    state->work.notify_one();
  }
  return S_OK;
}

size_t CTaskPool::QueuedCount() {
  std::shared_ptr<State> state = Current();
  if (!state) return 0;
  std::lock_guard<std::mutex> hold(state->lock);
  return state->queue.size();
}

size_t CTaskPool::HeldCount() {
  std::shared_ptr<State> state = Current();
  if (!state) return 0;
  std::lock_guard<std::mutex> hold(state->lock);
  return state->held.size();
}

uint64_t CTaskPool::TimerRounds() {
  std::shared_ptr<State> state = Current();
  if (!state) return 0;
  std::lock_guard<std::mutex> hold(state->lock);
  return state->timerRounds;
}

size_t CTaskPool::DetachedCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_detached;
}

HRESULT Dispatch(IProcessor* processor, IMessage* msg) {
  if (processor == nullptr || msg == nullptr) return E_POINTER;
  const HRESULT hr = processor->HandleMessage(msg);
  if (hr != E_NOTIMPL) return hr;
  return CTaskPool::Instance().Enqueue(processor, msg);
}
