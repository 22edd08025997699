// CThreadRunner: runs one function once on a thread of its own.
//
// The runner and its thread share one state; the thread holds it for its
// whole run, so an owner may drop the runner while the function still runs
// (the thread then ends on its own and frees the state). Stop asks the
// function to end, waits for the thread and drops it; called on the runner's
// own thread it cannot wait and detaches the thread instead. A thread object
// is never destroyed joinable.
#pragma once

#include <functional>
#include <memory>

#include "platform/win32/types.h"

class CThreadRunner {
 public:
  struct _CThreadRunnerImpl;

  CThreadRunner();
  ~CThreadRunner();
  CThreadRunner(const CThreadRunner&) = delete;
  CThreadRunner& operator=(const CThreadRunner&) = delete;

  // E_UNEXPECTED when the thread is running. Otherwise clears the stop flag,
  // starts a new thread that calls `function` once (every exception it
  // throws is caught and dropped) and returns S_OK. `reserved` is not used.
  // A thread that cannot be created throws std::system_error.
  HRESULT Start(int32_t reserved, std::function<void()> function);

  // Sets the stop flag only; the function may poll it.
  void RequestStop();
  // Sets the stop flag, waits until the thread has ended and drops it. From
  // the runner's own thread it detaches the thread instead of waiting.
  // `wake` is called between the two (to wake a function that waits).
  void Stop(const std::function<void()>& wake = {});

  bool IsRunning() const;
  bool IsStopRequested() const;
  // True on the thread this runner started last.
  bool IsOwnThread() const;

 private:
  std::shared_ptr<_CThreadRunnerImpl> m_impl;
};
