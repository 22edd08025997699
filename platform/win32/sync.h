// Sleep, interlocked counters and events.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/win32/types.h"

void Sleep(DWORD ms);

inline LONG InterlockedIncrement(volatile LONG* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(volatile LONG* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
// Stores `exchange` when *p equals `comparand`; returns the value *p had.
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// A Windows event: a flag with waiters. A manual-reset event stays set until
// Reset; an auto-reset event releases one waiter and clears itself.
class CEvent {
 public:
  explicit CEvent(bool manualReset, bool initialState = false)
      : m_manual(manualReset), m_set(initialState) {}
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  void Reset();
  // WAIT_OBJECT_0 when the event was (or became) set, WAIT_TIMEOUT after
  // `ms` real milliseconds; INFINITE waits for ever.
  DWORD Wait(DWORD ms);
  bool IsSet() const;

 private:
  const bool m_manual;
  bool m_set;
  mutable std::mutex m_lock;
  std::condition_variable m_cond;
};
