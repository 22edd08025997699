// IHeartbeatOwner: what the heartbeat reads of the play channel it reports
// for (the play-channel core implements it).
#pragma once

#include <cstdint>

#include "shared/ithreadbody.h"
#include "shared/qkunknown.h"
#include "stravon/core/comm/iserverentrymanager.h"
#include "stravon/core/net/msgheaders.h"
#include "stravon/core/session/sessionmessages.h"

struct IHeartbeatOwner : IQKUnknown {
  QK_INTERFACE(IHeartbeatOwner)

  // The current ServiceType.
  virtual uint32_t GetServiceType() = 0;
  // A copy of the channel session's last channel-handshake answer; a
  // failure means there is none (or it failed).
  virtual HRESULT CopyChannelHandshake(CChannelHandshakeResponse* answer) = 0;
  // The request header of the play channel: the play-channel core asks,
  // under its channel core's permission and session.
  virtual HRESULT FillPlayChannelHeader(CMsgRequestHeader* request) = 0;
  // The play channel's server entries (S_OK with null when none).
  virtual HRESULT GetServerEntryManager(IServerEntryManager** out) = 0;
  // The thread body of the global core.
  virtual HRESULT GetThreadBody(IThreadBody** out) = 0;

 protected:
  ~IHeartbeatOwner() = default;
};
