// CPhase_LeaveChannel: the play channel leaves its channel. It stops the
// channel's media pieces, records state 4 and service type 0 ("BeOut") and
// tells the channel server so with a service report (code 48). The phase
// ends when the report has ended: state 5 when an answer came (its content
// is not examined), else 0. Without server entries or server communication
// it cannot start (E_UNEXPECTED) and sends nothing.
#pragma once

#include "shared/qkptr.h"
#include "stravon/core/heartbeat/servicereport.h"
#include "stravon/session/enter/ienterchannelowner.h"
#include "stravon/session/phase/phase.h"

class CPhase_LeaveChannel : public CPhase {
 public:
  QK_CLASS(CPhase_LeaveChannel)

  // A new, unattached phase for `owner` (reference kept). E_POINTER for
  // null arguments.
  static HRESULT Create(IEnterChannelOwner* owner, CQKPtr<CPhase_LeaveChannel>* out);

  // Stops the media pieces, state 4, service type 0, sends the report.
  HRESULT OnStart() override;
  // Aborts and lets go of the report in flight; state 5 or 0.
  HRESULT OnFinish(bool success, bool abandoned) override;
  // Waits for the report; finishes well once it has an answer, E_FAIL when
  // it ended without one.
  HRESULT OnTick() override;

  bool HasReportTask() const { return static_cast<bool>(m_task); }

 protected:
  explicit CPhase_LeaveChannel(IEnterChannelOwner* owner);
  ~CPhase_LeaveChannel() override;

 private:
  CQKPtr<IEnterChannelOwner> m_owner;
  CQKPtr<CServiceReportTask> m_task;
};
