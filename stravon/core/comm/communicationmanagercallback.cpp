/*
 * Judges a newly opened connection and equips it: a question that fails or an unknown direction
 * ends in E_ACCESSDENIED, while a connection that passes gets its idle timeout first and its
 * request sink second.
 */
#include "stravon/core/comm/communicationmanagercallback.h"

#include "shared/pooled.h"
#include "stravon/core/comm/accessrules.h"
#include "stravon/core/comm/muldiv.h"
#include "stravon/core/comm/peerrequestsink.h"
#include "stravon/core/kernparameterblock.h"

HRESULT CCommunicationManagerCallback::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommunicationManagerCallback>(this, iid, out);
}

HRESULT CCommunicationManagerCallback::Init(ICommunicationOwner* owner) {
  m_owner = CQKPtr<ICommunicationOwner>(owner);
  return S_OK;
}

HRESULT CCommunicationManagerCallback::OnCommunicationOpened(IComm* comm) {
  if (comm == nullptr || !m_owner) return E_ACCESSDENIED;
  int32_t direction = -1;
  if (FAILED(comm->GetDirection(&direction))) return E_ACCESSDENIED;
  if (direction == COMM_DIRECTION_INCOMING) {
    CQKPtr<ICommunicationManager> manager;
    if (FAILED(m_owner->GetCommunicationManager(manager.Put())) || !manager) return E_ACCESSDENIED;
    uint32_t unused = 0, inUse = 0, free = 0;
    manager->GetUnusedCount(&unused);
    manager->GetUsingCount(&inUse);
    manager->GetFreeCount(&free);
    // The sum is 64-bit so that three large counts can't wrap. Since the newcomer is already among
    // them, the test is "more than": with a capability of 50, a sum of 50 admits it and 51 refuses
    // it. Preparing and re-activating connections are not counted.
    const int64_t held = static_cast<int64_t>(unused) + inUse + free;  // the new one counted in Unused
    if (held > NonNegative(g_kernParameters.TotalPeerCapability)) return E_ACCESSDENIED;
  } else if (direction != COMM_DIRECTION_OUTGOING) {
    return E_ACCESSDENIED;
  }
  HRESULT hr = comm->SetIdleTimeout(static_cast<uint32_t>(g_kernParameters.Communication_SnabTimeout.Get()));
  if (FAILED(hr)) return hr;
  // The sink comes last, so a connection whose timeout can't be set never gets one; the result of
  // AddRequestSink is the answer to the caller.
  CQKPtr<CPeerRequestSink> sink = CreatePooled<CPeerRequestSink>();
  sink->Init(m_owner.Get());
  return comm->AddRequestSink(sink.Get());
}

HRESULT CCommunicationManagerCallback::OnCommunicationClosed(IComm*, int32_t) { return S_OK; }

CQKPtr<CCommunicationManagerCallback> CreateCommunicationManagerCallback(ICommunicationOwner* owner) {
  CQKPtr<CCommunicationManagerCallback> callback = CreatePooled<CCommunicationManagerCallback>();
  callback->Init(owner);
  return callback;
}
