// The thread's last error and the library's start count.
#include <atomic>
#include <cstring>

#include "platform/net/winsock.h"

namespace {
// Keeps one last-error slot per thread and a process-wide count of starts. The GetLastError and
// WSAGetLastError pairs share that slot, so a code set through either is seen by both. WSAStartup
// raises the count, WSACleanup lowers it, and IsStarted holds while it is above zero.
thread_local DWORD t_lastError = 0;
std::atomic<int> g_startCount{0};
}  // namespace

namespace zepnet {
bool IsStarted() { return g_startCount.load() > 0; }
}  // namespace zepnet

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }
int WSAGetLastError() { return static_cast<int>(t_lastError); }
void WSASetLastError(int iError) { t_lastError = static_cast<DWORD>(iError); }

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  if (!lpWSAData) return WSAEFAULT;
  if (LOBYTE(wVersionRequested) < 1) return WSAVERNOTSUPPORTED;
  std::memset(lpWSAData, 0, sizeof(*lpWSAData));
  WORD highest = MAKEWORD(2, 2);
  // The low byte is the major version. A request for 2.3 is answered with 2.2, while 1.1 is echoed
  // back.
  bool above = LOBYTE(wVersionRequested) > 2 || (LOBYTE(wVersionRequested) == 2 && HIBYTE(wVersionRequested) > 2);
  lpWSAData->wVersion = above ? highest : wVersionRequested;
  lpWSAData->wHighVersion = highest;
  std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  g_startCount.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int cur = g_startCount.load();
  // A failed exchange reloads cur, so the zero test runs again and racing cleanups cannot take the
  // count below zero.
  do {
    if (cur <= 0) {
      WSASetLastError(WSANOTINITIALISED);
      return SOCKET_ERROR;
    }
  } while (!g_startCount.compare_exchange_weak(cur, cur - 1));
  return 0;
}
