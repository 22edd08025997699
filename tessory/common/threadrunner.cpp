#include "tessory/common/threadrunner.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

struct CThreadRunner::_CThreadRunnerImpl {
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::mutex lock;     // guards thread and threadId
  std::thread thread;  // the last thread started
  std::thread::id threadId;

  ~_CThreadRunnerImpl() { Finish(std::move(thread)); }

  // Ends the life of a thread object: waits for the thread, or, on that very
  // thread, detaches it (a thread cannot wait for itself).
  static void Finish(std::thread t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
};

CThreadRunner::CThreadRunner() : m_impl(std::make_shared<_CThreadRunnerImpl>()) {}

// The state lives on while the thread holds it; dropping the runner does not
// wait for the function.
CThreadRunner::~CThreadRunner() = default;

HRESULT CThreadRunner::Start(int32_t, std::function<void()> function) {
  // Held for the whole call: the new thread may drop the runner (and with it
  // the owner's reference) before this call has stored the thread object.
  const std::shared_ptr<_CThreadRunnerImpl> keep = m_impl;
  _CThreadRunnerImpl& s = *keep;
  bool expected = false;
  if (!s.running.compare_exchange_strong(expected, true)) return E_UNEXPECTED;
  s.stop.store(false);

  std::thread previous;
  try {
    std::lock_guard<std::mutex> g(s.lock);
    std::thread t([state = keep, fn = std::move(function)]() mutable {
      try {
        fn();
      } catch (...) {
      }
      // The function and the state go on this thread; a state whose last
      // holder this is detaches its own thread object.
      fn = nullptr;
      state->running.store(false);
      state.reset();
    });
    s.threadId = t.get_id();
    previous = std::exchange(s.thread, std::move(t));
  } catch (...) {
    s.running.store(false);
    throw;
  }
  // The previous thread has finished its function already; it only has its
  // last lines to run.
  _CThreadRunnerImpl::Finish(std::move(previous));
  return S_OK;
}

void CThreadRunner::RequestStop() { m_impl->stop.store(true); }

void CThreadRunner::Stop(const std::function<void()>& wake) {
  const std::shared_ptr<_CThreadRunnerImpl> keep = m_impl;
  _CThreadRunnerImpl& s = *keep;
  s.stop.store(true);
  if (wake) wake();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(s.lock);
    t = std::move(s.thread);
  }
  _CThreadRunnerImpl::Finish(std::move(t));
}

bool CThreadRunner::IsRunning() const { return m_impl->running.load(); }

bool CThreadRunner::IsStopRequested() const { return m_impl->stop.load(); }

bool CThreadRunner::IsOwnThread() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->threadId == std::this_thread::get_id();
}
