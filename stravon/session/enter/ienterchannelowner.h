// IEnterChannelOwner: what the enter and leave phases need of the play
// channel beyond the cores they are attached to: the channel state, the
// channel record and start block they store, the service type, the start
// and stop of the channel's media pieces (sample manager, sample stream,
// heartbeat), the server entries, the owner the communication rules read
// and whether the channel session's handshake has been answered. The
// play-channel core is meant to implement it.
#pragma once

#include <cstdint>

#include "shared/channelrecord.h"
#include "shared/isamplestream.h"
#include "shared/qkunknown.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/comm/iserverentrymanager.h"

struct IEnterChannelOwner : IQKUnknown {
  QK_INTERFACE(IEnterChannelOwner)

  // The channel session's readiness (the channel core's IsSessionReady):
  // S_FALSE with false before the handshake's first answer, S_OK with true
  // after a good one; an error for a failed handshake or a missing session.
  virtual HRESULT IsSessionReady(bool* ready) = 0;

  // The play channel's state (PlayChannelState).
  virtual void SetChannelState(int32_t state) = 0;
  // The channel record of the code-45 answer and the start block of the
  // code-46 answer, copied whole.
  virtual void SetChannelRecord(const ChannelRecord& record) = 0;
  virtual void SetStartBlock(const StreamStartBlock& block) = 0;
  // The service type the heartbeat and the reports announce.
  virtual void SetServiceType(uint32_t serviceType) = 0;
  // Why entering failed (a PLAYERR_ code of shared/playerrors.h), before
  // the phase ends unsuccessfully; an owner that keeps no cause ignores it.
  virtual void SetFailureCode(uint32_t) {}

  // Starts the media pieces from the stored record and block; a failure
  // leaves none of them running.
  virtual HRESULT StartMedia() = 0;
  // Stops them (the entries lose their event sink); nothing to stop is fine.
  virtual HRESULT StopMedia() = 0;

  // The channel's server entries; S_OK with null when there are none.
  virtual HRESULT GetServerEntryManager(IServerEntryManager** out) = 0;
  // The owner of the communication rules (communication manager, entries);
  // S_OK with null when there is none.
  virtual HRESULT GetCommunicationOwner(ICommunicationOwner** out) = 0;

 protected:
  ~IEnterChannelOwner() = default;
};
