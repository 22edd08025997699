// Window and thread timers, run from the process tick.
#include <algorithm>

#include "platform/ui/state.h"
#include "platform/ui/winuser.h"
#include "platform/win32/tick.h"

using namespace platform::ui;

// Keeps window timers and thread timers together in one list of the shared state, guarded by
// StateLock(). SetTimer looks for an entry with the same window, id and thread and restarts it
// with the new period, or adds one; KillTimer takes it out. A window's timer can be set only by
// the window's own thread. A thread timer whose id matches nothing gets a fresh id, so the caller
// must keep the returned value to kill it later.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  const std::shared_ptr<Queue> q = CurrentQueue();
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  UINT_PTR result = 0;
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    if (hwnd) {
      Window* w = W(hwnd);
      if (!w || w->desktop || w->thread != q->thread) return 0;
    }
    Timer* existing = nullptr;
    for (Timer& t : s.timers)
      if (t.hwnd == hwnd && t.id == id && t.thread == q->thread && (hwnd || id != 0)) existing = &t;
    if (!existing) {
      if (s.timers.size() >= 10000) return 0;
      Timer t;
      t.hwnd = hwnd;
      t.thread = q->thread;
      if (hwnd) {
        t.id = id;
      } else {
        // A fresh id for a thread timer, never one in use.
        do {
          // After 0xFFFF the ids go on at 0x8000. That range has 32768 ids and the list holds
          // fewer than 10000 timers here, so the search ends.
          s.nextThreadTimer = s.nextThreadTimer >= 0xFFFF ? 0x8000 : s.nextThreadTimer + 1;
        } while (std::any_of(s.timers.begin(), s.timers.end(),
                             [&](const Timer& o) { return !o.hwnd && o.id == s.nextThreadTimer; }));
        t.id = s.nextThreadTimer;
      }
      s.timers.push_back(t);
      existing = &s.timers.back();
    }
    existing->elapse = elapse;
    existing->proc = proc;
    existing->start = GetTickCount();
    result = hwnd ? (id ? id : 1) : existing->id;
  }
  Nudge(q);
  return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  const DWORD thread = CurrentThreadId();
  std::lock_guard<std::mutex> g(StateLock());
  State& s = S();
  auto it = std::find_if(s.timers.begin(), s.timers.end(), [&](const Timer& t) {
    // A window timer may be killed from another thread, a thread timer only from its own.
    return t.hwnd == hwnd && t.id == id && (hwnd || t.thread == thread);
  });
  if (it == s.timers.end()) return FALSE;
  s.timers.erase(it);
  return TRUE;
}
