/*
 * Keeps one engine for the process and switches it on and off as a unit. Start makes the three
 * managers, starts the workers and the task pool, and then publishes the managers; Stop ends the
 * threads before it takes the managers away and clears them. m_lifeLock is held for a whole Start
 * or Stop, m_stateLock only while the managers are copied or swapped, so GetManagers can answer
 * during a long stop.
 */
#include "wirespan/engine.h"

#include <utility>

#include "shared/pooled.h"
#include "wirespan/taskpool.h"

CEngine& CEngine::Instance() {
  static CEngine* engine = new CEngine;  // lives until the process ends
  return *engine;
}

HRESULT CEngine::Start(int32_t workerCount) {
  if (workerCount < 1) return E_INVALIDARG;
  std::lock_guard<std::mutex> life(m_lifeLock);
  // With 4 workers running, Start(4) gives S_OK and Start(8) gives -1; neither changes anything.
  if (m_running.load()) return workerCount == m_workerCount.load() ? S_OK : -1;
  Managers made;
  made.socks = CreatePooled<CSockManager>();
  made.messages = CreatePooled<CMessageManager>();
  made.processors = CreatePooled<CProcessorManager>();
  if (FAILED(m_workers.Start(workerCount))) {
    made.socks->Clear();
    made.messages->Clear();
    made.processors->Clear();
    return E_FAIL;
  }
  CTaskPool::Instance().Start();
  {
    std::lock_guard<std::mutex> state(m_stateLock);
    m_managers = std::move(made);
  }
  m_workerCount.store(workerCount);
  m_generation.fetch_add(1);
  m_running.store(true);
  return S_OK;
}

HRESULT CEngine::Stop() {
  std::lock_guard<std::mutex> life(m_lifeLock);
  if (!m_running.load()) return S_FALSE;
  // Cleared before the waits, so SetTickSink is refused from here on and a CConnecter::Stop
  // waiting for its accepts gives up.
  m_running.store(false);
  m_generation.fetch_add(1);
  // Nothing is held while the threads are waited for: a worker may still
  // reach the managers meanwhile.
  const HRESULT pool = CTaskPool::Instance().Stop();
  const HRESULT workers = m_workers.Stop();
  Managers gone;
  {
    std::lock_guard<std::mutex> state(m_stateLock);
    gone = std::move(m_managers);
    m_managers = Managers();
  }
  if (gone.socks) gone.socks->Clear();
  if (gone.processors) gone.processors->Clear();
  if (gone.messages) gone.messages->Clear();
  m_workerCount.store(0);
  // A wait that ended in E_ABORT is reported only now, after the managers were cleared all the
  // same.
  return pool == E_ABORT || workers == E_ABORT ? E_ABORT : S_OK;
}

HRESULT CEngine::SetTickSink(ITickSink* sink, uint32_t periodMs) {
  if (!m_running.load()) return E_UNEXPECTED;
  return m_workers.SetTickSink(sink, periodMs);
}

CEngine::Managers CEngine::GetManagers() {
  std::lock_guard<std::mutex> state(m_stateLock);
  return m_managers;
}

CQKPtr<CMessageManager> CEngine::GetMessageManager() {
  std::lock_guard<std::mutex> state(m_stateLock);
  return m_managers.messages;
}
