// CChannelLivingWatcher: gives a play channel up when its sample window has
// not moved for Timeout_ChannelLiving ms or when one of its servers has
// rejected this node (the play-channel core's rejection mark). It is a time
// piece of class 0 (every third tick) on the global core's thread body.
//
// On expiry it abandons the top phase (no leaving report); once the phase
// tree has ended it stops the core's media pieces, sets the channel state
// to 0 (failed) and leaves the tick. Runs under the kernel lock: the tick
// holds it, and Start and Stop are called by the play channel inside it.
#pragma once

#include <cstdint>

#include "shared/ithreadbody.h"
#include "shared/qkptr.h"
#include "stravon/core/net/playchannelcore.h"
#include "stravon/session/phase/iphase.h"

class CChannelLivingWatcher : public ITimePiece {
 public:
  QK_CLASS(CChannelLivingWatcher)

  // A watcher over `core` and `topPhase` (both held), not yet registered.
  static CQKPtr<CChannelLivingWatcher> Create(CPlayChannelCore* core, IPhase* topPhase);

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // Registers with the thread body of the core's global core (class 0) and
  // starts the time-out from now. E_UNEXPECTED without core or thread body.
  HRESULT Start();
  // Leaves the thread body; S_OK, also when not registered.
  HRESULT Stop();

  // Always S_OK.
  int32_t OnTimePiece(uint32_t* hint) override;

  bool Fired() const { return m_fired; }
  // Registered with a thread body (Start, not yet Stop or cleaned up).
  bool Registered() const { return static_cast<bool>(m_body); }
  uint32_t LastChangeTick() const { return m_lastChangeTick; }

 protected:
  CChannelLivingWatcher(CPlayChannelCore* core, IPhase* topPhase) : m_core(core), m_topPhase(topPhase) {}
  ~CChannelLivingWatcher() = default;

 private:
  void Refresh(uint32_t now);
  bool Expired(uint32_t now) const;
  void CleanUp();

  CQKPtr<CPlayChannelCore> m_core;
  CQKPtr<IPhase> m_topPhase;
  CQKPtr<IThreadBody> m_body;
  uint32_t m_lastChangeTick = 0xFFFFFFFFu;
  bool m_fired = false;
  uint32_t m_firstId = 0;
  uint32_t m_lastId = 0;
  uint32_t m_realCount = 0;
};
