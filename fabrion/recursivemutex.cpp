#include "fabrion/recursivemutex.h"

void CRecursiveMutex::Lock() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_depth > 0 && m_owner == me) {
    ++m_depth;
    return;
  }
  m_free.wait(hold, [&] { return m_depth == 0; });
  m_owner = me;
  m_depth = 1;
}

bool CRecursiveMutex::Unlock() {
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_depth == 0 || m_owner != std::this_thread::get_id()) return false;
  if (--m_depth == 0) {
    m_owner = std::thread::id();
    hold.unlock();
    m_free.notify_one();
  }
  return true;
}

bool CRecursiveMutex::IsHeldByMe() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_depth > 0 && m_owner == std::this_thread::get_id();
}
