// CPhasePart_ServiceReport: while the channel is entered, recomputes the
// service type on every tick and tells the channel server of a change with
// a service report (code 48), one report at a time and no sooner than a
// quiet time after the last one ended. A change inside the quiet time is
// stored without a report. The part never finishes by itself.
#pragma once

#include <cstdint>

#include "shared/qkptr.h"
#include "stravon/core/heartbeat/servicereport.h"
#include "stravon/session/phase/iservicereportowner.h"
#include "stravon/session/phase/phase.h"

class CPhasePart_ServiceReport : public CPhase {
 public:
  QK_CLASS(CPhasePart_ServiceReport)

  // A new, unattached part for `owner` (reference kept). E_POINTER for
  // null arguments.
  static HRESULT Create(IServiceReportOwner* owner, CQKPtr<CPhasePart_ServiceReport>* out);

  HRESULT OnStart() override;
  // Aborts and lets go of the pending report.
  HRESULT OnFinish(bool success, bool abandoned) override;
  // The report step, then the poll step; always S_OK.
  HRESULT OnTick() override;

  bool HasPendingReport() const { return static_cast<bool>(m_task); }

 protected:
  explicit CPhasePart_ServiceReport(IServiceReportOwner* owner);
  ~CPhasePart_ServiceReport() override;

 private:
  void ReportStep();
  void PollStep();
  // Whether the quiet time after the last report has passed.
  bool QuietTimePassed(uint32_t serviceType) const;

  CQKPtr<IServiceReportOwner> m_owner;
  CQKPtr<CServiceReportTask> m_task;  // the pending report, or none
  uint32_t m_lastEnd = 0;             // the tick at which the last report ended
  bool m_ended = false;               // whether any report has ended yet
};
