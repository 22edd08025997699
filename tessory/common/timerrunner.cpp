#include "tessory/common/timerrunner.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "tessory/common/threadrunner.h"

namespace {

// The process tick can be moved by a test without waking anyone that waits
// on an event, so a wait looks at the clock again after at most this many
// real milliseconds (a frozen clock only moves by such steps).
constexpr DWORD kFrozenClockLook = 5;
constexpr DWORD kRunningClockLook = 250;

}  // namespace

struct CTimerRunner::_CTimerRunnerImpl {
  explicit _CTimerRunnerImpl(bool highRes) : highResolution(highRes) {}

  const bool highResolution;
  CThreadRunner runner;
  CEvent event{true, false};  // manual reset: once set by Stop, every wait returns at once
  std::atomic<DWORD> lastTick{0};

  DWORD Now() const { return highResolution ? timeGetTime() : GetTickCount(); }

  // Waits until `span` ms have passed since `start` on the process tick, or
  // until a stop.
  void WaitSince(DWORD start, DWORD span) {
    while (!runner.IsStopRequested()) {
      DWORD look = platform::testclock::IsFrozen() ? kFrozenClockLook : kRunningClockLook;
      if (span != INFINITE) {
        const DWORD passed = Now() - start;
        if (passed >= span) return;
        look = std::min(look, span - passed);
      }
      if (event.Wait(look) == WAIT_OBJECT_0) return;
    }
  }

  void Loop(const std::function<void()>& function, DWORD interval) {
    while (!runner.IsStopRequested()) {
      const DWORD t0 = Now();
      try {
        function();
      } catch (...) {
      }
      const DWORD t1 = Now();
      if (highResolution) {
        lastTick.store(t0);
        WaitSince(t0, interval);  // fixed rate; no wait when the call overran
      } else {
        lastTick.store(t1);
        WaitSince(t1, interval);  // fixed pause
      }
    }
  }
};

CTimerRunner::CTimerRunner(bool highResolution)
    : m_impl(std::make_shared<_CTimerRunnerImpl>(highResolution)) {}

CTimerRunner::~CTimerRunner() { Stop(); }

HRESULT CTimerRunner::Start(int32_t reserved, std::function<void()> function, DWORD intervalMs, int32_t) {
  _CTimerRunnerImpl& s = *m_impl;
  if (s.runner.IsRunning()) return E_UNEXPECTED;
  s.lastTick.store(0);
  s.event.Reset();
  // The thread holds the state for its whole run, so the loop never outlives
  // what it uses, even when the runner is dropped from inside the function.
  return s.runner.Start(reserved, [state = m_impl, fn = std::move(function), intervalMs]() {
    state->Loop(fn, intervalMs);
  });
}

void CTimerRunner::Stop() {
  _CTimerRunnerImpl& s = *m_impl;
  s.runner.Stop([&s] { s.event.Set(); });
}

bool CTimerRunner::IsRunning() const { return m_impl->runner.IsRunning(); }

bool CTimerRunner::IsStopRequested() const { return m_impl->runner.IsStopRequested(); }

DWORD CTimerRunner::GetLastTick() const { return m_impl->lastTick.load(); }
