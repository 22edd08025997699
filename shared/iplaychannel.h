// IPlayChannel: one play of a channel, as the local media player server sees
// it. Only the operations that exist so far are declared, in their slot
// order; the rest of the play channel's operations are added here as the
// play channel is built.
#pragma once

#include "shared/isamplesink.h"
#include "shared/qkunknown.h"

struct IPlayChannel : IQKUnknown {
  QK_INTERFACE(IPlayChannel)

  // Only "ISampleManager!QKIID" is answered (the channel's sample manager,
  // a reference added); E_UNEXPECTED when there is none, E_NOINTERFACE for
  // any other identity.
  virtual HRESULT QueryObject(const QKIID* iid, void** out) = 0;
  // Registers a sink of the channel's sample stream (a reference held);
  // E_UNEXPECTED when it is registered already.
  virtual HRESULT AddSampleSink(ISampleSink* sink) = 0;

 protected:
  ~IPlayChannel() = default;
};
