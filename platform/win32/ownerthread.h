// An object that only its owning thread may use says so in code: each entry
// point calls Check, and a call from another thread ends the process with a
// message naming the entry point. Active in every build (asserts are off in
// release builds), so a wrong-thread call fails in tests and under the
// sanitizers instead of racing.
#pragma once

#include <thread>

namespace platform {

// Writes "<what> called on a thread that does not own it" to standard error
// and aborts.
[[noreturn]] void WrongThread(const char* what);

class COwnerThread {
 public:
  // Owned by the thread that makes it.
  COwnerThread() : m_owner(std::this_thread::get_id()) {}

  bool IsCurrent() const { return std::this_thread::get_id() == m_owner; }
  void Check(const char* what) const {
    if (!IsCurrent()) WrongThread(what);
  }

 private:
  std::thread::id m_owner;
};

}  // namespace platform
