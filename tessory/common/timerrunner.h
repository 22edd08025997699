// CTimerRunner: calls one function again and again on a thread of its own
// until it is stopped.
//
// High-resolution mode keeps a fixed rate: a call starts `interval` ms after
// the start of the one before, or at once when the call took longer. Normal
// mode keeps a fixed pause of `interval` ms after each call. The first call
// comes at once. Time is read from the process tick (platform/win32/tick.h),
// so a test that freezes and advances that clock drives the timer. An
// exception thrown by the function is dropped and the loop goes on. Stop
// wakes a waiting loop at once and returns when the call in progress (if
// any) has returned; dropping the runner stops it. Stopped or dropped on its
// own thread (from inside the function), the runner detaches its thread,
// which ends after the current call.
#pragma once

#include <functional>
#include <memory>

#include "platform/win32/types.h"

class CTimerRunner {
 public:
  struct _CTimerRunnerImpl;

  explicit CTimerRunner(bool highResolution);
  ~CTimerRunner();
  CTimerRunner(const CTimerRunner&) = delete;
  CTimerRunner& operator=(const CTimerRunner&) = delete;

  // E_UNEXPECTED when its thread runs; otherwise starts the loop and returns
  // the thread runner's result. `reserved` goes to the thread runner; `extra`
  // is not used. An interval of INFINITE waits for the stop after each call.
  HRESULT Start(int32_t reserved, std::function<void()> function, DWORD intervalMs, int32_t extra);
  // Sets the stop flag and the event, waits for the thread to end and drops
  // it (on the timer's own thread: detaches it).
  void Stop();

  bool IsRunning() const;
  bool IsStopRequested() const;
  // The tick at which the last call started (high resolution) or ended
  // (normal mode); 0 before the first call.
  DWORD GetLastTick() const;

 private:
  std::shared_ptr<_CTimerRunnerImpl> m_impl;
};
