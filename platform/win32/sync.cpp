#include "platform/win32/sync.h"

#include <chrono>
#include <thread>

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void CEvent::Set() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_set = true;
  }
  if (m_manual)
    m_cond.notify_all();
  else
    m_cond.notify_one();
}

void CEvent::Reset() {
  std::lock_guard<std::mutex> g(m_lock);
  m_set = false;
}

bool CEvent::IsSet() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_set;
}

DWORD CEvent::Wait(DWORD ms) {
  std::unique_lock<std::mutex> g(m_lock);
  const auto ready = [this] { return m_set; };
  if (ms == INFINITE) {
    m_cond.wait(g, ready);
  } else if (!m_cond.wait_for(g, std::chrono::milliseconds(ms), ready)) {
    return WAIT_TIMEOUT;
  }
  if (!m_manual) m_set = false;
  return WAIT_OBJECT_0;
}
