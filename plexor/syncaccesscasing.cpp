/*
 * Turns an asynchronous send and its later callback into one blocking call. Call registers a
 * pooled waiter in m_waiters under the request's sequence number, sends, sleeps on the waiter,
 * then removes it and hands out the reply stored there. OnResponse and OnStatus come in from the
 * access object, find the waiter by the same number and set its event. The access pointer and the
 * waiter map have separate locks, and neither is held while the access object is being called.
 */
#include "plexor/syncaccesscasing.h"

#include <algorithm>
#include <utility>

#include "platform/win32/tick.h"
#include "shared/pooled.h"

namespace {

// A frozen test clock only moves by steps, so the wait looks at it again
// after these many real milliseconds.
constexpr DWORD kFrozenClockLook = 5;
constexpr DWORD kRunningClockLook = 100;

}  // namespace

// CSyncWaiter

void CSyncWaiter::Complete(IMessage* reply) {
  CQKPtr<IMessage> old;  // released after the lock
  CQKPtr<IMessage> fresh(reply);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    old = std::exchange(m_reply, std::move(fresh));
  }
  // Set only after the reply is stored, so the thread this wakes finds it in Reply().
  m_event.Set();
}

bool CSyncWaiter::Wait(uint32_t timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD look = platform::testclock::IsFrozen() ? kFrozenClockLook : kRunningClockLook;
    if (timeoutMs != INFINITE) {
      // Unsigned subtraction survives a tick wrap: start 0xFFFFFFF0 and now 0x10 give 0x20, 32 ms
      // passed.
      const DWORD passed = GetTickCount() - start;
      if (passed >= timeoutMs) return m_event.IsSet();
      // Sleeps no longer than what is left: with 200 of 250 ms passed, a running clock's look
      // shrinks from 100 to 50.
      look = std::min<DWORD>(look, timeoutMs - passed);
    }
    if (m_event.Wait(look) == WAIT_OBJECT_0) return true;
  }
}

CQKPtr<IMessage> CSyncWaiter::Reply() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_reply;
}

// CSyncAccessCasing

HRESULT CSyncAccessCasing::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ISyncAccessCasing>(this, iid, out);
}

HRESULT CSyncAccessCasing::SetVersion(uint16_t version, uint16_t minVersion) {
  m_version.store(version);
  m_minVersion.store(minVersion);
  return S_OK;
}

HRESULT CSyncAccessCasing::SetAsyncAccess(IAsyncAccess* access) {
  CQKPtr<IAsyncAccess> fresh(access);
  CQKPtr<IAsyncAccess> old;
  {
    std::lock_guard<std::mutex> hold(m_accessLock);
    old = std::exchange(m_access, fresh);
  }
  // The former object is detached before the new one is attached. If both are the same object, the
  // other order would leave it without a callback.
  if (old) old->SetCallback(nullptr);
  old = nullptr;
  if (fresh) fresh->SetCallback(static_cast<IAsyncAccessCallback*>(this));
  return S_OK;
}

HRESULT CSyncAccessCasing::CreateMessage(IMessage** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<IAsyncAccess> access = Access();
  if (!access) return E_UNEXPECTED;
  return access->CreateMessage(&kEmptyPeerInfo, out);
}

HRESULT CSyncAccessCasing::Call(IMessage* request, uint32_t timeoutMs, IMessage** reply) {
  if (request == nullptr || reply == nullptr) return E_INVALIDARG;
  *reply = nullptr;
  CQKPtr<IAsyncAccess> access = Access();
  if (!access) return E_UNEXPECTED;
  CQKPtr<CSyncWaiter> waiter = CreatePooled<CSyncWaiter>();
  uint32_t sequence = 0;
  HRESULT hr = request->GetSequence(&sequence);
  if (FAILED(hr)) return hr;

  {
    // An older call with the same number wakes without a reply.
    std::lock_guard<std::mutex> hold(m_waitersLock);
    CQKPtr<CSyncWaiter>& slot = m_waiters[sequence];
    if (slot) slot->Wake();
    slot = waiter;
  }

  // The waiter is already registered here, because a reply may arrive before SendRequest returns.
  hr = access->SendRequest(&kEmptyPeerInfo, request);
  // Wait's result is not needed: whether a reply was stored decides the outcome below.
  if (SUCCEEDED(hr)) waiter->Wait(timeoutMs);

  {
    std::lock_guard<std::mutex> hold(m_waitersLock);
    auto it = m_waiters.find(sequence);
    // A newer call may have taken this number meanwhile; its waiter must stay in the map.
    if (it != m_waiters.end() && it->second.Get() == waiter.Get()) m_waiters.erase(it);
  }
  if (FAILED(hr)) return hr;
  CQKPtr<IMessage> answer = waiter->Reply();
  // Time-out, status and displacement by a newer call all end here.
  if (!answer) return E_FAIL;
  *reply = answer.Detach();
  return S_OK;
}

HRESULT CSyncAccessCasing::GetVersion(uint16_t* version, uint16_t* minVersion) {
  if (version != nullptr) *version = m_version.load();
  if (minVersion != nullptr) *minVersion = m_minVersion.load();
  return S_OK;
}

HRESULT CSyncAccessCasing::OnResponse(const PeerInfo*, IMessage* reply) {
  if (reply == nullptr) return E_INVALIDARG;
  uint32_t sequence = 0;
  const HRESULT hr = reply->GetSequence(&sequence);
  if (FAILED(hr)) return hr;
  // Stored under the waiters' lock, so a call that has removed its waiter
  // never gets a reply afterwards.
  std::lock_guard<std::mutex> hold(m_waitersLock);
  auto it = m_waiters.find(sequence);
  if (it != m_waiters.end()) it->second->Complete(reply);
  return S_OK;
}

HRESULT CSyncAccessCasing::OnStatus(const PeerInfo*, uint32_t sequence, int32_t) {
  std::lock_guard<std::mutex> hold(m_waitersLock);
  auto it = m_waiters.find(sequence);
  if (it != m_waiters.end()) it->second->Wake();
  return S_OK;
}

CQKPtr<IAsyncAccess> CSyncAccessCasing::Access() {
  std::lock_guard<std::mutex> hold(m_accessLock);
  return m_access;
}
