// CSyncAccessCasing: a blocking call on top of an asynchronous access (in
// practice a proxy). Call sends one request and waits on the caller's thread
// until its reply arrives, the access object reports that none will come,
// or the caller's time-out passes on the process tick. The casing is the
// access object's callback and matches replies to waiting calls by sequence
// number; it also supplies the version pair of the access object's
// connections.
//
// The waiters' lock is held only to look up, register or remove a waiter
// and to store a reply or set an event; never during the send or the wait.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "platform/win32/sync.h"
#include "shared/iplexor.h"
#include "shared/qkptr.h"

// One call's meeting point: a manual-reset event and the reply.
class CSyncWaiter : public IQKUnknown {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IQKUnknown>(this, iid, out);
  }
  // Stores the reply (with a reference, a former one released) and wakes.
  void Complete(IMessage* reply);
  // Wakes without a reply.
  void Wake() { m_event.Set(); }
  // True when woken within `timeoutMs` of the process tick (0xFFFFFFFF: no
  // limit). A test that moves the clock is seen within a few real ms.
  bool Wait(uint32_t timeoutMs);
  CQKPtr<IMessage> Reply();

 private:
  CEvent m_event{true, false};
  std::mutex m_lock;
  CQKPtr<IMessage> m_reply;
};

class CSyncAccessCasing : public ISyncAccessCasing, public IAsyncAccessCallback {
 public:
  QK_CLASS(CSyncAccessCasing)
  QK_COUNTED_ACROSS_INTERFACES

  CSyncAccessCasing() = default;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // ISyncAccessCasing
  HRESULT SetVersion(uint16_t version, uint16_t minVersion) override;
  HRESULT SetAsyncAccess(IAsyncAccess* access) override;
  HRESULT CreateMessage(IMessage** out) override;
  HRESULT Call(IMessage* request, uint32_t timeoutMs, IMessage** reply) override;

  // IAsyncAccessCallback
  HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) override;
  HRESULT OnResponse(const PeerInfo* peer, IMessage* reply) override;
  HRESULT OnStatus(const PeerInfo* peer, uint32_t sequence, int32_t status) override;

 private:
  CQKPtr<IAsyncAccess> Access();

  std::atomic<uint16_t> m_version{0};
  std::atomic<uint16_t> m_minVersion{0};
  std::mutex m_accessLock;  // a short lock of its own: calls come from many threads
  CQKPtr<IAsyncAccess> m_access;
  std::mutex m_waitersLock;
  std::map<uint32_t, CQKPtr<CSyncWaiter>> m_waiters;
};
