// CTaskPool: the process's 20 threads for deferred work (the connecters'
// timers and the connect checks of outgoing sockets), and Dispatch, through
// which every message made inside the process reaches its processor.
//
// No thread waits out a timer: a timer message ({timerId, periodMs}) is held
// by the pool's own timer thread until its period has passed on the process
// tick (a test that freezes and advances the clock drives it), then handed
// to the 20 threads. However many connecters run, their timers pin no
// thread. The 20 ms connect checks only post a packet to the completion
// port, so the timer thread runs them itself: a pool busy with long timer
// work never holds an outgoing connect past its limit. Everything held or
// queued is dropped when the pool stops.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "shared/imessage.h"
#include "wirespan/iprocessor.h"

class CTaskPool {
 public:
  static constexpr int kThreads = 20;  // plus the timer thread
  static constexpr unsigned kStopWaitMs = 10000;

  // The pool of this module.
  static CTaskPool& Instance();

  // Counted: the first start makes the threads (S_OK); later ones only
  // count (S_FALSE).
  HRESULT Start();
  // Counted: only the last stop stops the pool: the stop flag and event are
  // set, queued work is dropped, and the threads are waited for up to
  // kStopWaitMs. Threads still running then are detached (they end on their
  // own) and E_ABORT reports it. S_FALSE while other starts remain.
  HRESULT Stop();

  // True while no pool runs (before the first start, or stopping).
  bool IsStopping();
  // Appends (processor, message) with references; a timer message with a
  // period is held until the period has passed. 1 (nothing queued) when the
  // pool is stopping.
  HRESULT Enqueue(IProcessor* processor, IMessage* msg);

  // Items ready for the 20 threads.
  size_t QueuedCount();
  // Timer messages waiting for their period.
  size_t HeldCount();
  // Rounds the timer thread has finished (looked at the clock, handed on
  // what fell due): a test that steps the clock waits for two more.
  uint64_t TimerRounds();
  // Threads left running by the last stop that did not end in time.
  size_t DetachedCount();

  struct State;

 private:
  std::shared_ptr<State> Current();

  std::mutex m_lock;
  int m_starts = 0;
  std::shared_ptr<State> m_state;
  size_t m_detached = 0;
};

// Hands a message made inside the process to its processor: HandleMessage at
// once; when that defers (E_NOTIMPL), the pair is queued to the task pool
// (S_OK), or refused with 1 when the pool is stopping.
HRESULT Dispatch(IProcessor* processor, IMessage* msg);
