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

  std::mutex lock;
  std::condition_variable work;  // queue not empty, or stop
  std::condition_variable stopped;  // stop (timer waits)
  std::condition_variable ended;  // a thread ended
  std::deque<Item> queue;
  bool stop = false;
  std::vector<std::thread> threads;
  std::vector<char> done;  // per thread, guarded by lock

  void Run(size_t index);
};

namespace {
thread_local CTaskPool::State* t_pool = nullptr;  // the pool of a pool thread
}

void CTaskPool::State::Run(size_t index) {
  t_pool = this;
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> hold(lock);
      work.wait(hold, [&] { return stop || !queue.empty(); });
      if (stop) break;
      item = std::move(queue.front());
      queue.pop_front();
    }
    try {
      item.processor->HandleDeferred(item.message.Get());
    } catch (...) {
      // deferred work never takes a pool thread down
    }
  }
  std::lock_guard<std::mutex> hold(lock);
  done[index] = 1;
  ended.notify_all();
}

CTaskPool& CTaskPool::Instance() {
  static CTaskPool* pool = new CTaskPool;  // lives until the process ends
  return *pool;
}

HRESULT CTaskPool::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_starts++ > 0) return S_FALSE;
  auto state = std::make_shared<State>();
  state->done.assign(kThreads, 0);
  for (size_t i = 0; i < kThreads; ++i)
    state->threads.emplace_back([state, i] { state->Run(i); });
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
  bool allEnded;
  {
    std::unique_lock<std::mutex> hold(state->lock);
    state->stop = true;
    dropped.swap(state->queue);
    state->work.notify_all();
    state->stopped.notify_all();
    allEnded = state->ended.wait_for(hold, std::chrono::milliseconds(kStopWaitMs), [&] {
      return std::all_of(state->done.begin(), state->done.end(), [](char d) { return d != 0; });
    });
  }
  dropped.clear();  // references released outside the pool's lock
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
  State::Item item{CQKPtr<IProcessor>(processor), CQKPtr<IMessage>(msg)};
  {
    std::lock_guard<std::mutex> hold(state->lock);
    if (state->stop) return 1;  // `item` is released after the lock is left
    state->queue.push_back(std::move(item));
  }
  state->work.notify_one();
  return S_OK;
}

bool CTaskPool::Wait(uint32_t ms) {
  // A pool thread waits on its own pool (even after a restart made a new
  // one); any other thread on the current one.
  std::shared_ptr<State> current;
  State* state = t_pool;
  if (state == nullptr) {
    current = Current();
    state = current.get();
  }
  if (state == nullptr) return false;
  const uint32_t start = GetTickCount();
  std::unique_lock<std::mutex> hold(state->lock);
  for (;;) {
    if (state->stop) return false;
    const uint32_t passed = GetTickCount() - start;
    if (passed >= ms) return true;
    const uint32_t look =
        platform::testclock::IsFrozen() ? kFrozenClockLookMs : std::min(ms - passed, kRunningClockLookMs);
    state->stopped.wait_for(hold, std::chrono::milliseconds(look));
  }
}

size_t CTaskPool::QueuedCount() {
  std::shared_ptr<State> state = Current();
  if (!state) return 0;
  std::lock_guard<std::mutex> hold(state->lock);
  return state->queue.size();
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
