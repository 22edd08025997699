/*
 * The port handle lives in one atomic. Making and closing it are serialised by the mutex, while
 * posting and associating just load the handle and so do not wait for either.
 */
#include "wirespan/iocport.h"

#include <atomic>
#include <mutex>

#include "platform/net/winsock.h"

namespace {
std::mutex g_lock;  // orders making and closing
std::atomic<HANDLE> g_port{nullptr};
}  // namespace

HANDLE GetCompletionPort() { return g_port.load(); }

HRESULT CreateCompletionPort() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_port.load() != nullptr) return S_FALSE;
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (port == nullptr) return E_FAIL;
  g_port.store(port);
  return S_OK;
}

HRESULT CloseCompletionPort() {
  std::lock_guard<std::mutex> hold(g_lock);
  // Taken out of the atomic before it is closed, so a caller loading it from here on finds null.
  HANDLE port = g_port.exchange(nullptr);
  if (port == nullptr) return S_FALSE;
  CloseHandle(port);
  return S_OK;
}

bool PostToCompletionPort(ULONG_PTR key, OVERLAPPED* ov, DWORD bytes) {
  HANDLE port = g_port.load();
  return port != nullptr && PostQueuedCompletionStatus(port, bytes, key, ov) != FALSE;
}

bool AssociateWithCompletionPort(uintptr_t socket, ULONG_PTR key) {
  HANDLE port = g_port.load();
  // On success the call returns the existing port's own handle, hence the comparison.
  return port != nullptr && CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket), port, key, 0) == port;
}
