/*
 * Sends one peer-list request and keeps its answer. SendGetPeers fills the request, creates the
 * task and calls Begin, which attaches the task before sending. The reply comes later through
 * ProcessResponse, so the response is meaningful only after the task has completed successfully.
 */
#include "stravon/session/phase/getpeerstask.h"

#include "shared/pooled.h"
#include "stravon/core/heartbeat/heartbeatfill.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/headerfill.h"

HRESULT CGetPeersTask::Create(CQKPtr<CGetPeersTask>* out) {
  if (out == nullptr) return E_POINTER;
  *out = CreatePooled<CGetPeersTask>();
  return S_OK;
}

// Nothing is sent from this hook, because the request is known only to Begin, which sends it after
// attaching.
HRESULT CGetPeersTask::OnBegin() { return S_FALSE; }

HRESULT CGetPeersTask::Begin(CPlayChannelCore* playChannel, IComm* comm, const CGetPeersRequest& request,
                             uint32_t timeoutMs) {
  HRESULT hr = AttachPlayChannel(playChannel, comm);
  if (FAILED(hr)) return hr;
  hr = SendMessage(request, kGetPeersCode, timeoutMs);
  // The task is already attached but has no request under way, so it is ended here as failed; the
  // caller still gets the send error.
  if (FAILED(hr)) Complete(false);
  return hr;
}

HRESULT CGetPeersTask::ProcessResponse(IMessage* reply) {
  const HRESULT hr = ReadAnswer(reply, &m_response);
  // Complete(true) is reached only when the answer was read; otherwise the read error goes back to
  // the caller.
  if (FAILED(hr)) return hr;
  return Complete(true);
}

HRESULT SendGetPeers(CPlayChannelCore* playChannel, IComm* comm, bool fromServer, CQKPtr<CGetPeersTask>* task) {
  if (playChannel == nullptr || comm == nullptr || task == nullptr) return E_UNEXPECTED;
  CGetPeersRequest request;
  HRESULT hr = FillRequestHeaderFromEntity(&request, playChannel);
  if (FAILED(hr)) return hr;
  hr = RefreshHeartbeatAddresses(&request.Addresses, comm);
  if (FAILED(hr)) return hr;
  request.Unlimited.Set(0xFFFFFFFFu);
  // The wanted count comes from a different tuning value for a server than for a seed.
  const int32_t expected = fromServer ? g_kernParameters.ExpectPeerCount_FromServer.Get()
                                      : g_kernParameters.ExpectPeerCount_FromSeed.Get();
  request.ExpectedPeerCount.Set(static_cast<uint32_t>(expected));
  CQKPtr<CGetPeersTask> made;
  hr = CGetPeersTask::Create(&made);
  if (FAILED(hr)) return hr;
  hr = made->Begin(playChannel, comm, request, static_cast<uint32_t>(g_kernParameters.RequestTimeout_LongTime.Get()));
  // The caller's pointer is set only once the request has been sent, so a failed start leaves any
  // earlier task in place.
  if (FAILED(hr)) return hr;
  *task = made;
  return S_OK;
}
