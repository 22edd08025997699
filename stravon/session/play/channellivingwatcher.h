// CChannelLivingWatcher: gives a play channel up when its sample window has
// not moved for Timeout_ChannelLiving ms or when one of its servers has
// rejected this node (the play-channel core's rejection mark). It is a time
// piece of class 0 (every third tick) on the global core's thread body.
// Two plainly lost plays end sooner, each with its cause in the core's
// failure code, both judged at the moment the watcher would act (the rule
// itself is PlayEndCause, playendrule.h; the watcher only feeds it):
// - a start no party can help (kStartBehindMs after the sample part first
//   saw it so), when the viewer still holds no package from its start on,
//   no party still owes its first sample status and none whose status is
//   known lists a package within the fetch's reach;
// - a channel that had media to which no new package has come for kLostMs
//   (the window may keep moving a while as the player drains it, but
//   nothing new comes) while the channel server has not answered a request
//   for peers for as long (or a little longer than its asking interval),
//   whether the connections closed or merely went silent. While the
//   channel server answers, the play waits for parties to come back.
// With Timeout_ChannelLiving switched off (0xFFFFFFFF) only a rejection
// ends a play.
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
#include "stravon/session/play/playendrule.h"

class CChannelLivingWatcher : public ITimePiece {
 public:
  QK_CLASS(CChannelLivingWatcher)

  // How long a start no party holds is borne.
  static constexpr uint32_t kStartBehindMs = kPlayStartBehindMs;
  // How long a channel that had media may go without a new package while
  // its channel server gives no answer, before the play counts as lost.
  static constexpr uint32_t kLostMs = kPlayLostMs;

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
  // The cause (a PLAYERR_ code) when the channel has expired, else 0.
  uint32_t Expired(uint32_t now);
  // Whether the start rule still holds now (see above).
  bool StartStillBehind() const;
  void CleanUp();

  CQKPtr<CPlayChannelCore> m_core;
  CQKPtr<IPhase> m_topPhase;
  CQKPtr<IThreadBody> m_body;
  uint32_t m_lastChangeTick = 0xFFFFFFFFu;
  uint32_t m_newestChangeTick = 0xFFFFFFFFu;  // when a new package (a later newest id) last came
  bool m_fired = false;
  uint32_t m_firstId = 0;
  uint32_t m_lastId = 0;
  uint32_t m_realCount = 0;
  bool m_hadMedia = false;                     // a package was ever held
};
