// CPhase_EnterChannel: brings a play channel into its channel. Once the
// channel session's handshake is answered it asks the channel server for
// the channel record (code 45), then for a first batch of peers (code 47),
// then for the channel's status (code 46); each answer must echo this play
// channel and its session. When the status is stored the phase ends well:
// the channel's media pieces start (state 3, or 0 when they cannot) and the
// in-channel phase follows. Any failure ends it with state 0 and no
// successor; so does a record without a window the sample manager can keep
// or a status whose window would run past the last package id (startcheck.h).
//
// A phase finished from outside before the status answer has not entered
// the channel: it starts nothing, records state 0 and has no successor, so
// a play channel stopped while it is still entering leaves no in-channel
// phase behind that nobody would ever finish.
#pragma once

#include "shared/qkptr.h"
#include "stravon/query/querytasks.h"
#include "stravon/session/enter/enterchanneltask.h"
#include "stravon/session/enter/ienterchannelowner.h"
#include "stravon/session/phase/getpeerstask.h"
#include "stravon/session/phase/ichannelphaseowner.h"
#include "stravon/session/phase/phase.h"

class CPhase_EnterChannel : public CPhase {
 public:
  QK_CLASS(CPhase_EnterChannel)

  // A new, unattached phase; `owner` is the play channel's state and media,
  // `phases` makes the in-channel parts of the successor (references kept).
  // E_POINTER for null arguments.
  static HRESULT Create(IEnterChannelOwner* owner, IChannelPhaseOwner* phases, CQKPtr<CPhase_EnterChannel>* out);

  // State 2; the record request is armed.
  HRESULT OnStart() override;
  // Aborts and lets go of the requests in flight; starts the media pieces
  // when the channel was entered; state 3 or 0.
  HRESULT OnFinish(bool success, bool abandoned) override;
  // Record request, record answer, peers' answer, status answer, in this
  // order; the first failure is returned.
  HRESULT OnTick() override;
  // A successor (the in-channel phase) only after the channel was entered.
  HRESULT HasNext(bool* out) override;
  HRESULT MakeNext(IPhase** out) override;

  // For tests and diagnosis.
  bool RecordArmed() const { return m_recordArmed; }
  bool HasRecordTask() const { return static_cast<bool>(m_recordTask); }
  bool HasPeersTask() const { return static_cast<bool>(m_peersTask); }
  bool HasStatusTask() const { return static_cast<bool>(m_statusTask); }
  bool Entered() const { return m_entered; }

 protected:
  CPhase_EnterChannel(IEnterChannelOwner* owner, IChannelPhaseOwner* phases);
  ~CPhase_EnterChannel() override;

 private:
  HRESULT RequestRecord();
  HRESULT TakeRecord();
  HRESULT TakePeers();
  HRESULT TakeStatus();
  HRESULT SendPeersRequest();
  HRESULT SendStatusRequest();
  HRESULT ServerCommunication(CQKPtr<IComm>* out) const;
  void DropTasks();

  CQKPtr<IEnterChannelOwner> m_owner;
  CQKPtr<IChannelPhaseOwner> m_phases;
  bool m_recordArmed = false;
  bool m_entered = false;  // the status answer was stored
  uint32_t m_window = 0;   // the record's window in whole blocks
  uint32_t m_cause = 0;    // what a failure of the step under way says
  CQKPtr<CEnterChannelTask> m_recordTask;
  CQKPtr<CGetPeersTask> m_peersTask;
  CQKPtr<CGetChannelNowStatusTask> m_statusTask;
};
