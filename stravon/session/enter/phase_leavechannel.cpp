/*
 * Takes the play channel out of its channel with one service report, held in m_task. OnStart stops
 * the media, updates the owner and sends the report; OnTick waits for its end and finishes the
 * phase; OnFinish drops a report still in flight and records the last state.
 */
#include "stravon/session/enter/phase_leavechannel.h"

#include "shared/pooled.h"
#include "stravon/core/servicetype.h"
#include "stravon/session/enter/taketask.h"

CPhase_LeaveChannel::CPhase_LeaveChannel(IEnterChannelOwner* owner) : m_owner(owner) {}

CPhase_LeaveChannel::~CPhase_LeaveChannel() {
  if (m_task) m_task->Abort();
}

HRESULT CPhase_LeaveChannel::Create(IEnterChannelOwner* owner, CQKPtr<CPhase_LeaveChannel>* out) {
  if (owner == nullptr || out == nullptr) return E_POINTER;
  *out = CreatePooled<CPhase_LeaveChannel>(owner);
  return S_OK;
}

HRESULT CPhase_LeaveChannel::OnStart() {
  // The result is not looked at, so leaving goes on even when the media report a failure to stop.
  m_owner->StopMedia();
  m_owner->SetChannelState(PLAYCHANNEL_LEAVING);
  m_owner->SetServiceType(SERVICE_TYPE_BEOUT);

  CQKPtr<IServerEntryManager> entries;
  if (FAILED(m_owner->GetServerEntryManager(entries.Put())) || !entries) return E_UNEXPECTED;
  const CQKPtr<CChannelCore>& channel = ChannelCore();
  CQKPtr<IComm> comm;
  if (!channel || FAILED(channel->GetCommunication(comm.Put())) || !comm) return E_UNEXPECTED;
  return SendServiceReport(PlayChannelCore().Get(), comm.Get(), SERVICE_TYPE_BEOUT, entries.Get(), &m_task);
}

HRESULT CPhase_LeaveChannel::OnTick() {
  if (!m_task) return S_OK;
  CQKPtr<CServiceReportTask> ended;
  const HRESULT hr = TakeEndedTask(&m_task, &ended);
  if (hr != S_OK) return hr;
  return FinishWith(true, false);
}

HRESULT CPhase_LeaveChannel::OnFinish(bool success, bool) {
  // Empty when OnTick has already taken the ended report; then there is nothing to abort.
  CQKPtr<CServiceReportTask> task = std::move(m_task);
  if (task) task->Abort();
  m_owner->SetChannelState(success ? PLAYCHANNEL_LEFT : PLAYCHANNEL_FAILED);
  return S_OK;
}
