// IChannelPhaseOwner: what the top phase of a play channel and its
// in-channel phase need of the play channel beyond the cores: the channel
// session's handshake use, and the phases they create (the enter and leave
// phases and the three in-channel parts, made by the play channel, which
// knows their classes and owners).
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"

class CPhase;

enum ChannelPhaseKind : int32_t {
  CHANNEL_PHASE_ENTER = 0,
  CHANNEL_PHASE_LEAVE = 1,
  CHANNEL_PHASE_OBTAIN_SEED = 2,
  CHANNEL_PHASE_OBTAIN_SAMPLE = 3,
  CHANNEL_PHASE_SERVICE_REPORT = 4,
};

struct IChannelPhaseOwner : IQKUnknown {
  QK_INTERFACE(IChannelPhaseOwner)

  // Takes / gives back one handshake use of the channel core's channel
  // session (made on first use); a failure means none was taken / given.
  virtual HRESULT AddHandshakeUse() = 0;
  virtual HRESULT ReleaseHandshakeUse() = 0;
  // A new, unattached phase of `kind` (reference for the caller).
  virtual HRESULT CreatePhase(int32_t kind, CPhase** out) = 0;

 protected:
  ~IChannelPhaseOwner() = default;
};
