// CRecursiveMutex: a mutex its owning thread may take again (each take
// matched by one release), like the Win32 mutex of the kernel lock. A
// release by a thread that does not own it is refused instead of being
// undefined, and the mutex is released however many times its owner took
// it when the owner's scope guard unwinds. A thread that ends while owning
// it abandons it: the next waiter takes it (a wait on an abandoned mutex
// counts as acquired).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CRecursiveMutex {
 public:
  void Lock();
  // False when the calling thread does not own the mutex.
  bool Unlock();
  bool IsHeldByMe();
  // Frees the mutex when `owner` (a thread that has ended) still owns it.
  void AbandonBy(std::thread::id owner);

 private:
  std::mutex m_lock;
  std::condition_variable m_free;
  std::thread::id m_owner;
  uint32_t m_depth = 0;
};

// Holds the mutex for a scope.
class CRecursiveMutexHold {
 public:
  explicit CRecursiveMutexHold(CRecursiveMutex& m) : m_m(m) { m_m.Lock(); }
  ~CRecursiveMutexHold() { m_m.Unlock(); }
  CRecursiveMutexHold(const CRecursiveMutexHold&) = delete;
  CRecursiveMutexHold& operator=(const CRecursiveMutexHold&) = delete;

 private:
  CRecursiveMutex& m_m;
};
