#include "fabrion/recursivemutex.h"

#include <algorithm>
#include <vector>

namespace {

// The mutexes the current thread owns. When the thread ends still owning
// one, the mutex is abandoned: its next waiter takes it, as a wait on a
// Win32 mutex whose owner ended counts as acquired.
struct Holdings {
  std::vector<CRecursiveMutex*> held;
  ~Holdings() {
    for (CRecursiveMutex* m : held) m->AbandonBy(std::this_thread::get_id());
  }
};

Holdings& MyHoldings() {
  thread_local Holdings holdings;
  return holdings;
}

}  // namespace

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
  hold.unlock();
  MyHoldings().held.push_back(this);
}

bool CRecursiveMutex::Unlock() {
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_depth == 0 || m_owner != std::this_thread::get_id()) return false;
  if (--m_depth == 0) {
    m_owner = std::thread::id();
    hold.unlock();
    m_free.notify_one();
    auto& held = MyHoldings().held;
    const auto it = std::find(held.begin(), held.end(), this);
    if (it != held.end()) held.erase(it);
  }
  return true;
}

bool CRecursiveMutex::IsHeldByMe() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_depth > 0 && m_owner == std::this_thread::get_id();
}

void CRecursiveMutex::AbandonBy(std::thread::id owner) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_depth == 0 || m_owner != owner) return;
  m_depth = 0;
  m_owner = std::thread::id();
  hold.unlock();
  m_free.notify_one();
}
