// Scope guard over a lockable component (the thread body's shape: AddRef,
// Release, Lock, Unlock). Holds a reference while it holds the lock.
#pragma once

template <class Lockable>
class CAutoLock {
 public:
  explicit CAutoLock(Lockable* lockable) : m_p(lockable) {
    if (m_p) {
      m_p->AddRef();
      m_p->Lock();
    }
  }
  ~CAutoLock() {
    if (m_p) {
      m_p->Unlock();
      m_p->Release();
    }
  }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  Lockable* m_p;
};
