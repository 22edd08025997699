// CCloseAfterLeave: closes a play-channel core once its phase tree has
// ended. A play channel that is stopped and closed at once (a player that
// stops and lets go of it in one step) would otherwise close its core while
// the leave phase is still to run, and the leaving report would never reach
// the channel server. The core is kept for the tree, closed as soon as the
// tree has ended, and at the latest after a bound (the leave request has a
// time-out of its own; the bound only guards a tree that never ends).
//
// Meanwhile the channel's own close (its channel object closed by the
// player right after) is held back, since the leaving report goes over the
// channel's connection; it runs when the piece is done.
//
// A time piece of class 0 on the global core's thread body; runs under the
// kernel lock.
#pragma once

#include <cstdint>

#include "shared/ithreadbody.h"
#include "shared/qkptr.h"
#include "stravon/core/net/playchannelcore.h"
#include "stravon/session/phase/iphase.h"

class CCloseAfterLeave : public ITimePiece {
 public:
  QK_CLASS(CCloseAfterLeave)

  // Longest wait for the tree, in ms.
  static constexpr uint32_t kBoundMs = 60000;

  // Closes `core` at once when `topPhase` is null or has ended; otherwise
  // keeps both and closes the core on the tick once the tree has ended.
  // The core is closed in every case (at once when the piece cannot be
  // registered).
  static void CloseWhenEnded(IThreadBody* body, CPlayChannelCore* core, IPhase* topPhase);

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  int32_t OnTimePiece(uint32_t* hint) override;

 protected:
  CCloseAfterLeave(IThreadBody* body, CPlayChannelCore* core, IPhase* topPhase, uint32_t start);
  // A piece let go without its visit (the thread body cleared) still closes
  // the core.
  ~CCloseAfterLeave();

 private:
  static bool Ended(IPhase* topPhase);
  void Finish();

  CQKPtr<IThreadBody> m_body;
  CQKPtr<CPlayChannelCore> m_core;
  CQKPtr<CChannelCore> m_channel;  // its close held until the piece is done
  CQKPtr<IPhase> m_topPhase;
  uint32_t m_start;
};
