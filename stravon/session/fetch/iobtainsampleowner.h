// IObtainSampleOwner: what the sample-obtaining part needs of the play
// channel beyond the cores it is attached to: the owner the communication
// rules read (sample manager, communication manager and center) and the
// play channel's rejection mark. The play-channel core is meant to
// implement it; until then a play channel hands the part an object of its
// own.
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"
#include "stravon/core/comm/icommunicationowner.h"

struct IObtainSampleOwner : IQKUnknown {
  QK_INTERFACE(IObtainSampleOwner)

  // The owner of the communication rules (reference added); S_OK with
  // null when there is none.
  virtual HRESULT GetCommunicationOwner(ICommunicationOwner** out) = 0;
  // Marks the play channel rejected by its server (0xFFFFFFFF); the
  // channel-living watcher then gives the channel up.
  virtual void SetRejectionMark(uint32_t mark) = 0;

 protected:
  ~IObtainSampleOwner() = default;
};
