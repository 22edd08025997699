/*
 * Compares the computed service type with the owner's stored one on each tick, stores a change
 * and, when allowed, sends it to the channel server. ReportStep runs before PollStep, and m_task
 * holds the one report in flight. PollStep clears it and notes the end tick from which
 * QuietTimePassed measures.
 */
#include "stravon/session/phase/phasepart_servicereport.h"

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "stravon/core/kernparameterblock.h"

CPhasePart_ServiceReport::CPhasePart_ServiceReport(IServiceReportOwner* owner) : m_owner(owner) {}

CPhasePart_ServiceReport::~CPhasePart_ServiceReport() {
  if (m_task) m_task->Abort();
}

HRESULT CPhasePart_ServiceReport::Create(IServiceReportOwner* owner, CQKPtr<CPhasePart_ServiceReport>* out) {
  if (owner == nullptr || out == nullptr) return E_POINTER;
  *out = CreatePooled<CPhasePart_ServiceReport>(owner);
  return S_OK;
}

HRESULT CPhasePart_ServiceReport::OnStart() { return S_OK; }

HRESULT CPhasePart_ServiceReport::OnFinish(bool, bool) {
  // m_task is cleared before the abort, so code reached from Abort sees no pending report.
  CQKPtr<CServiceReportTask> task = std::move(m_task);
  if (task) task->Abort();
  return S_OK;
}

HRESULT CPhasePart_ServiceReport::OnTick() {
  ReportStep();
  PollStep();
  return S_OK;
}

bool CPhasePart_ServiceReport::QuietTimePassed(uint32_t serviceType) const {
  const int32_t configured = serviceType == 2 ? g_kernParameters.Delay_ServiceReport_Serving.Get()
                                              : g_kernParameters.Delay_ServiceReport_UnServed.Get();
  // Type 2 has its own delay and the other types share one. A setting of -1 becomes 0xFFFFFFFF
  // here and stops reports for that type.
  const uint32_t quiet = static_cast<uint32_t>(configured);
  if (quiet == 0xFFFFFFFFu) return false;
  // Before the first report has ended there is nothing to wait for (a
  // stored tick of 0 would read as recent just after the clock wraps).
  if (!m_ended) return true;
  return IsTimeElapsed(m_lastEnd, quiet);
}

void CPhasePart_ServiceReport::ReportStep() {
  const uint32_t now = m_owner->ComputeServiceType();
  if (now == m_owner->GetServiceType()) return;
  // Stored before the checks below, so a change that cannot be sent now compares equal on the next
  // tick and is not sent later.
  m_owner->SetServiceType(now);
  if (m_task) return;
  if (!QuietTimePassed(now)) return;

  const CQKPtr<CChannelCore>& channel = ChannelCore();
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!channel || !play) return;
  CQKPtr<IComm> comm;
  if (FAILED(channel->GetCommunication(comm.Put())) || !comm) return;
  CQKPtr<IServerEntryManager> entries;
  if (FAILED(m_owner->GetServerEntryManager(entries.Put())) || !entries) return;

  CQKPtr<CServiceReportTask> task;
  if (SUCCEEDED(SendServiceReport(play.Get(), comm.Get(), now, entries.Get(), &task)) && task) m_task = task;
}

void CPhasePart_ServiceReport::PollStep() {
  if (!m_task) return;
  int32_t state = NETTASK_RUNNING;
  // A state that cannot be read ends the report too, so it cannot block later ones.
  if (SUCCEEDED(m_task->GetState(&state)) && state == NETTASK_RUNNING) return;
  m_task = nullptr;
  m_lastEnd = GetTickCount();
  m_ended = true;
}
