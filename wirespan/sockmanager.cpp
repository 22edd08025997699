/*
 * Checks and stores the socket settings. Both texts are measured before anything is stored, so a
 * refused call changes nothing.
 */
#include "wirespan/sockmanager.h"

#include <cwchar>

#include "shared/iconnecter.h"

namespace {
// Length of a text up to limit + 1 characters (never reads further).
size_t BoundedLength(const wchar_t* text, size_t limit) {
  // A null text counts as empty; one that is too long yields limit + 1, here 256, which the caller
  // refuses.
  if (text == nullptr) return 0;
  size_t n = 0;
  while (n <= limit && text[n] != L'\0') ++n;
  return n;
}
}  // namespace

HRESULT CSockManager::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IManager, ISockManager>(this, iid, out);
}

HRESULT CSockManager::SetSettings(int32_t mode, const IpEndPoint& endPoint, const wchar_t* text1,
                                  const wchar_t* text2) {
  const size_t n1 = BoundedLength(text1, kMaxText), n2 = BoundedLength(text2, kMaxText);
  if (n1 > kMaxText || n2 > kMaxText) return E_FAIL;
  // Atomic and set outside the lock, so OutgoingAddress can read it without locking.
  if (mode == SOCK_SETTINGS_LOCAL_ADDRESS) m_outgoingAddress.store(endPoint.address);
  std::lock_guard<std::mutex> hold(m_settingsLock);
  m_mode = mode;
  m_endPoint = endPoint;
  m_text1.assign(text1 != nullptr ? text1 : L"", n1);
  m_text2.assign(text2 != nullptr ? text2 : L"", n2);
  return S_OK;
}
