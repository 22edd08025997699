// The composite phases of a play channel: CPhase_PlayChannel, the top
// phase, runs the enter phase, which is followed by CPhase_InChannel, which
// is followed by the leave phase; the in-channel phase runs the three parts
// side by side until its parent finishes it.
//
// Finishing the top phase successfully finishes every child successfully,
// so the in-channel phase is replaced by the leave phase at the next poll
// and the top phase stays ticked until that has ended; abandoning it
// abandons every child and nothing leaves.
#pragma once

#include "shared/qkptr.h"
#include "stravon/session/phase/compositephase.h"
#include "stravon/session/phase/ichannelphaseowner.h"

class CPhase_PlayChannel : public CCompositePhase {
 public:
  QK_CLASS(CPhase_PlayChannel)

  // A new, unattached top phase for `owner` (reference kept).
  static HRESULT Create(IChannelPhaseOwner* owner, CQKPtr<CPhase_PlayChannel>* out);

  // Takes a handshake use (once), then starts the enter phase.
  HRESULT OnStart() override;
  // Finishes the children, then gives the handshake use back.
  HRESULT OnFinish(bool success, bool abandoned) override;

  bool HoldsHandshakeUse() const { return m_useTaken; }

 protected:
  explicit CPhase_PlayChannel(IChannelPhaseOwner* owner) : m_owner(owner) {}
  ~CPhase_PlayChannel() override = default;

 private:
  CQKPtr<IChannelPhaseOwner> m_owner;
  bool m_useTaken = false;
};

class CPhase_InChannel : public CCompositePhase {
 public:
  QK_CLASS(CPhase_InChannel)

  static HRESULT Create(IChannelPhaseOwner* owner, CQKPtr<CPhase_InChannel>* out);

  // Starts the seed, sample and service-report parts; the first failure is
  // returned.
  HRESULT OnStart() override;
  // Always followed by the leave phase (unless abandoned).
  HRESULT HasNext(bool* out) override;
  HRESULT MakeNext(IPhase** out) override;

 protected:
  explicit CPhase_InChannel(IChannelPhaseOwner* owner) : m_owner(owner) {}
  ~CPhase_InChannel() override = default;

 private:
  CQKPtr<IChannelPhaseOwner> m_owner;
};

// Creates the phase of `kind` through `owner` and attaches it to the
// play-channel core; a failure releases it and is returned.
HRESULT StartChannelPhase(IChannelPhaseOwner* owner, int32_t kind, CPlayChannelCore* playChannel,
                          CQKPtr<CPhase>* out);
