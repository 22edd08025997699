// CTimerProcessor: carries a connecter's periodic timers on the task pool.
// Each timer message is held by the pool for its period (no thread waits it
// out), then calls its target's ITimerSink and is dispatched again while the
// processor still has a target; removing the target ends every timer at its
// next cycle.
#pragma once

#include <mutex>

#include "shared/qkptr.h"
#include "wirespan/imanaged.h"
#include "wirespan/iprocessor.h"

class CTimerProcessor : public IProcessor {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT SetTarget(IQKUnknown* target) override;
  HRESULT GetTarget(IQKUnknown** out) override;
  HRESULT SetSock(ISock*) override { return E_NOTIMPL; }
  // Every message is deferred.
  HRESULT HandleMessage(IMessage*) override { return E_NOTIMPL; }
  HRESULT HandleDeferred(IMessage* msg) override;
  HRESULT SendMessage(IMessage*) override { return E_FAIL; }
  HRESULT HandleReceived(IMessage*) override { return E_NOTIMPL; }

  // Dispatches a timer message {timerId, periodMs} made from `factory`.
  HRESULT StartTimer(IManager* factory, uint32_t timerId, uint32_t periodMs);

 protected:
  CTimerProcessor() = default;
  virtual ~CTimerProcessor() = default;

 private:
  CQKPtr<IQKUnknown> Target();

  std::mutex m_lock;
  CQKPtr<IQKUnknown> m_target;
};
