/*
 * Finishes three channel queries on top of the shared getter base: which time-out each one sends
 * with, how its answer is checked and stored, and how the result is handed out. The base calls
 * OnResponse from a tick that already holds the kernel lock, and GetResult takes the same lock
 * before it reads the stored member. The creating functions and Clone go through one helper that
 * returns a bound getter still waiting for Start.
 */
#include "stravon/query/channelgetters.h"

#include "stravon/core/kernparameterblock.h"
#include "stravon/query/entityanswer.h"
#include "stravon/query/gettercreate.h"
#include "stravon/query/queryreaders.h"

namespace {

// Read anew whenever a request is about to go out, so a changed parameter applies from the next
// send.
uint32_t RelaxTimeout() { return static_cast<uint32_t>(g_kernParameters.RequestTimeout_WithRelaxComm.Get()); }
uint32_t LongTimeout() { return static_cast<uint32_t>(g_kernParameters.RequestTimeout_LongTime.Get()); }

}  // namespace

// Code 43

HRESULT CGetChannelInfo::GetResult(IChannelInformation** out) {
  if (out == nullptr) return E_POINTER;
  CKernelLock lock(GetThreadBody());
  // The result stays null until an answer has been accepted. After that the temporary copy adds a
  // reference and Detach passes it to the caller, so the getter keeps its own and can be asked
  // again.
  if (!m_result) return E_UNEXPECTED;
  *out = CQKPtr<IChannelInformation>(m_result).Detach();
  return S_OK;
}

// Only the binding is carried over, not the result or the state; the new getter needs its own
// Start.
HRESULT CGetChannelInfo::Clone(IGetChannelInfo** out) {
  return CreateBoundGetter<CGetChannelInfo>(GetCore(), GetSource(), out);
}

HRESULT CGetChannelInfo::GetRequestTimeout(uint32_t* ms) {
  *ms = RelaxTimeout();
  return S_OK;
}

HRESULT CGetChannelInfo::OnResponse(const CGetChannelInfoResponse& answer) {
  CQKPtr<IChannelInformation> result;
  const HRESULT hr = BuildEntityAnswer<CChannelHandshakeResponse>(
      GetCore(), GetSession(), answer,
      [](const CGetChannelInfoResponse& a, IChannelInformation* entity, uint32_t value, CQKPtr<IChannelInformation>* made) {
        return BuildChannelInformation(a, entity, value, made);
      },
      &result);
  if (FAILED(hr)) return hr;
  // Assigned only after every check has passed, so a refused answer leaves the member as it was.
  m_result = result;
  return S_OK;
}

// Code 46

HRESULT CGetChannelNowStatus::GetResult(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  // There is no null result to test here: before an accepted answer this gives 0 with S_OK, and
  // GetState tells that apart from a real count of 0.
  CKernelLock lock(GetThreadBody());
  *out = m_clientCount;
  return S_OK;
}

HRESULT CGetChannelNowStatus::GetRequestTimeout(uint32_t* ms) {
  *ms = RelaxTimeout();
  return S_OK;
}

HRESULT CGetChannelNowStatus::OnResponse(const CGetChannelNowStatusResponse& answer) {
  const HRESULT hr = ValidateResponseHeader(&answer, GetCore(), GetCore(), true);
  if (FAILED(hr)) return hr;
  m_clientCount = answer.ClientCount.Get();
  return S_OK;
}

// Code 44

HRESULT CGetPlaybill::GetResult(IObjectList** out) {
  if (out == nullptr) return E_POINTER;
  CKernelLock lock(GetThreadBody());
  if (!m_result) return E_UNEXPECTED;
  *out = CQKPtr<IObjectList>(m_result).Detach();
  return S_OK;
}

HRESULT CGetPlaybill::Clone(IGetPlaybill** out) { return CreateBoundGetter<CGetPlaybill>(GetCore(), GetSource(), out); }

HRESULT CGetPlaybill::GetRequestTimeout(uint32_t* ms) {
  *ms = LongTimeout();
  return S_OK;
}

HRESULT CGetPlaybill::OnResponse(const CGetPlaybillResponse& answer) {
  // The playbill needs no server value, so the header check is enough and the handshake answer
  // isn't consulted.
  HRESULT hr = ValidateResponseHeader(&answer, GetCore(), GetCore(), true);
  if (FAILED(hr)) return hr;
  CQKPtr<IObjectList> list;
  hr = BuildPlaybill(answer, &list);
  if (FAILED(hr)) return hr;
  m_result = list;
  return S_OK;
}

HRESULT CreateGetChannelInfo(CChannelCore* core, IChannelSessionSource* source, IGetChannelInfo** out) {
  return CreateBoundGetter<CGetChannelInfo>(core, source, out);
}

HRESULT CreateGetChannelNowStatus(CChannelCore* core, IChannelSessionSource* source, IGetChannelNowStatus** out) {
  return CreateBoundGetter<CGetChannelNowStatus>(core, source, out);
}

HRESULT CreateGetPlaybill(CChannelCore* core, IChannelSessionSource* source, IGetPlaybill** out) {
  return CreateBoundGetter<CGetPlaybill>(core, source, out);
}
