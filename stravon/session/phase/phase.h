// CPhase: the base of every phase. It keeps the cores of the play channel it
// works for, registers itself with the thread body on attachment (ticked on
// every tick) and turns the IPhase operations into the hooks each phase
// class supplies.
//
// All phase operations run under the kernel lock (the thread body's mutex,
// which the tick holds): a phase has no lock of its own.
#pragma once

#include "shared/ithreadbody.h"
#include "shared/qkptr.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/globalcore.h"
#include "stravon/core/net/playchannelcore.h"
#include "stravon/session/phase/iphase.h"

class CPhase : public IPhase, public ITimePiece {
 public:
  QK_COUNTED_ACROSS_INTERFACES

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IPhase
  HRESULT Finish(bool ok) override;
  HRESULT IsFinished(bool* out) override;
  HRESULT HasNextPhase(bool* out) override;
  HRESULT CreateNextPhase(IPhase** out) override;

  // Hooks, with the defaults of a phase that does nothing.
  // Run once on attachment.
  virtual HRESULT OnStart();
  // Run once when the phase finishes; a negative result turns the success
  // flag false.
  virtual HRESULT OnFinish(bool success, bool abandoned);
  // One step of work; a negative result finishes the phase unsuccessfully
  // (not abandoned).
  virtual HRESULT OnTick();
  // Whether a finished phase has also let go of everything it runs.
  virtual HRESULT IsDone(bool* out);
  // Whether a successor follows (asked only of a finished, kept phase).
  virtual HRESULT HasNext(bool* out);
  // Creates, attaches and starts the successor.
  virtual HRESULT MakeNext(IPhase** out);

  // ITimePiece: E_UNEXPECTED once finished (the thread body drops the
  // phase), else one OnTick.
  int32_t OnTimePiece(uint32_t* hint) override;

  // The core of finishing: OnFinish, then the flags. E_UNEXPECTED when
  // already finished.
  HRESULT FinishWith(bool success, bool abandoned);

  // Keeps the global core, registers with its thread body and starts the
  // phase. A phase whose OnStart fails is finished abandoned and leaves
  // the thread body at once; the OnStart failure is returned.
  HRESULT AttachContext(CGlobalCore* globalCore);
  // Keeps the channel core, then AttachContext with its global core.
  HRESULT AttachChannel(CChannelCore* channelCore);
  // Keeps the play-channel core, then AttachChannel with its channel core.
  HRESULT AttachPlayChannel(CPlayChannelCore* playChannelCore);

  // Flags, for the phase classes and their tests.
  bool FinishedFlag() const { return m_finished; }
  bool SuccessFlag() const { return m_success; }
  bool AbandonedFlag() const { return m_abandoned; }

 protected:
  CPhase() = default;
  virtual ~CPhase() = default;

  const CQKPtr<CGlobalCore>& GlobalCore() const { return m_globalCore; }
  const CQKPtr<CChannelCore>& ChannelCore() const { return m_channelCore; }
  const CQKPtr<CPlayChannelCore>& PlayChannelCore() const { return m_playChannelCore; }

 private:
  CQKPtr<CGlobalCore> m_globalCore;
  CQKPtr<CChannelCore> m_channelCore;
  CQKPtr<CPlayChannelCore> m_playChannelCore;
  bool m_finished = true;
  bool m_success = true;
  bool m_abandoned = true;
};
