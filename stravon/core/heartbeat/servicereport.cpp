/*
 * Builds and sends one service report and takes in its answer. SendServiceReport fills a request
 * on the stack, makes a task and begins it, so a request that cannot be built leaves no task
 * behind. Begin attaches the task before it sends, and the answer arrives through ProcessResponse,
 * which reads it into the task's own response.
 */
#include "stravon/core/heartbeat/servicereport.h"

#include "shared/pooled.h"
#include "stravon/core/heartbeat/heartbeatfill.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/headerfill.h"

HRESULT CServiceReportTask::Create(CQKPtr<CServiceReportTask>* out) {
  if (out == nullptr) return E_POINTER;
  *out = CreatePooled<CServiceReportTask>();
  return S_OK;
}

HRESULT CServiceReportTask::OnBegin() { return S_FALSE; }

HRESULT CServiceReportTask::Begin(CPlayChannelCore* playChannel, IComm* comm, const CServiceReportRequest& request,
                                  uint32_t timeoutMs) {
  // A failed attach returns with nothing sent and the task not completed here. A failed send
  // completes the task with false, and the caller still gets the send's own error.
  HRESULT hr = AttachPlayChannel(playChannel, comm);
  if (FAILED(hr)) return hr;
  hr = SendMessage(request, kServiceReportCode, timeoutMs);
  if (FAILED(hr)) Complete(false);
  return hr;
}

HRESULT CServiceReportTask::ProcessResponse(IMessage* reply) {
  const HRESULT hr = ReadAnswer(reply, &m_response);
  if (FAILED(hr)) return hr;
  return Complete(true);
}

HRESULT BuildServiceReportRequest(CServiceReportRequest* request, const CPlayChannelCore* playChannel, IComm* comm,
                                  uint32_t serviceType, IServerEntryManager* entries) {
  if (request == nullptr || comm == nullptr) return E_UNEXPECTED;
  // Each step returns early, so a failure can leave the request partly filled. A null `entries` is
  // no failure: the end point list is then empty.
  HRESULT hr = FillRequestHeaderFromEntity(request, playChannel);
  if (FAILED(hr)) return hr;
  hr = RefreshHeartbeatAddresses(&request->Addresses, comm);
  if (FAILED(hr)) return hr;
  return FillHeartbeatEndPoints(&request->Entries, serviceType, entries);
}

HRESULT SendServiceReport(CPlayChannelCore* playChannel, IComm* comm, uint32_t serviceType,
                          IServerEntryManager* entries, CQKPtr<CServiceReportTask>* task) {
  if (comm == nullptr || task == nullptr) return E_UNEXPECTED;
  CServiceReportRequest request;
  HRESULT hr = BuildServiceReportRequest(&request, playChannel, comm, serviceType, entries);
  if (FAILED(hr)) return hr;
  CQKPtr<CServiceReportTask> made;
  hr = CServiceReportTask::Create(&made);
  if (FAILED(hr)) return hr;
  hr = made->Begin(playChannel, comm, request,
                   static_cast<uint32_t>(g_kernParameters.RequestTimeout_WithRelaxComm.Get()));
  if (FAILED(hr)) return hr;
  *task = made;
  return S_OK;
}
