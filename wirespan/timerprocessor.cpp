/*
 * Keeps a timer alive as one message that goes round: StartTimer builds and dispatches it, and
 * HandleDeferred calls the target and dispatches the same message again. No list of timers exists,
 * so the target, guarded by m_lock, is the only state that decides whether they go on.
 */
#include "wirespan/timerprocessor.h"

#include <utility>

#include "wirespan/itimersink.h"
#include "wirespan/processor.h"
#include "wirespan/taskpool.h"
#include "wirespan/wirecodes.h"

HRESULT CTimerProcessor::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IProcessor>(this, iid, out);
}

HRESULT CTimerProcessor::SetTarget(IQKUnknown* target) {
  // Declared before the lock so that it is destroyed after it: the old target's last release may
  // run code that calls back here.
  CQKPtr<IQKUnknown> old;
  std::lock_guard<std::mutex> hold(m_lock);
  old = std::exchange(m_target, CQKPtr<IQKUnknown>(target));
  return S_OK;
}

HRESULT CTimerProcessor::GetTarget(IQKUnknown** out) {
  if (out == nullptr) return E_POINTER;
  *out = Target().Detach();
  return S_OK;
}

// Returns a counted copy, so the caller can use the target without holding the lock.
CQKPtr<IQKUnknown> CTimerProcessor::Target() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_target;
}

HRESULT CTimerProcessor::HandleDeferred(IMessage* msg) {
  uint32_t timerId = 0, periodMs = 0;
  // The pool held the message for its period before handing it here.
  if (msg == nullptr || !ReadTimerMessage(msg, &timerId, &periodMs)) return S_OK;  // dropped
  CQKPtr<IQKUnknown> target = Target();
  if (!target) return S_FALSE;  // the timer ends
  CQKPtr<ITimerSink> sink;
  // A target without ITimerSink is skipped, but its timer keeps cycling.
  if (SUCCEEDED(target->QueryInterface(ITimerSink::Iid(), sink.PutVoid())) && sink) sink->OnTimer(timerId);
  // The target is read again because OnTimer may have removed it. Dispatching only after the call
  // also keeps calls of one timer from overlapping.
  if (Target()) Dispatch(this, msg);
  return S_OK;
}

HRESULT CTimerProcessor::StartTimer(IManager* factory, uint32_t timerId, uint32_t periodMs) {
  if (factory == nullptr) return E_POINTER;
  CQKPtr<IMessage> msg;
  HRESULT hr = factory->GetObject(IMessage::Iid(), msg.PutVoid());
  if (FAILED(hr)) return hr;
  const uint32_t body[2] = {timerId, periodMs};
  msg->SetCode(CONTROL_TIMER);
  msg->SetKind(MESSAGE_KIND_CONTROL);
  CQKPtr<IBufferBuilder> builder;
  msg->GetBufferBuilder(builder.Put());
  if (!builder || builder->Append(body, sizeof body) == nullptr) return E_FAIL;
  msg->Finalize();
  return Dispatch(this, msg.Get());
}
