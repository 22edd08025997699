#include "zeptractrl/session/sessiontimers.h"

#include <map>
#include <mutex>

#include "platform/ui/winuser.h"
#include "zeptractrl/session/kernelsession.h"

namespace {

struct TimerTable {
  std::mutex lock;
  std::map<uintptr_t, CKernelSession*> sessions;
};

TimerTable& Table() {
  static TimerTable* table = new TimerTable;  // lives as long as the module
  return *table;
}

void TimerProc(HWND, UINT, UINT_PTR id, DWORD) { RunSessionTimer(id); }

}  // namespace

uintptr_t StartSessionTimer(CKernelSession* session, uint32_t period) {
  const UINT_PTR id = SetTimer(nullptr, 0, period, TimerProc);
  if (id == 0) return 0;
  TimerTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  t.sessions[id] = session;
  return id;
}

void StopSessionTimer(uintptr_t id) {
  if (id == 0) return;
  KillTimer(nullptr, id);
  TimerTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  t.sessions.erase(id);
}

CKernelSession* FindSessionOfTimer(uintptr_t id) {
  TimerTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.sessions.find(id);
  return it == t.sessions.end() ? nullptr : it->second;
}

void RunSessionTimer(uintptr_t id) {
  // Sessions are made, polled and closed on the UI thread that runs this
  // procedure, so the session found cannot close before Poll is called.
  if (CKernelSession* session = FindSessionOfTimer(id)) session->Poll();
}
