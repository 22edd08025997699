// The end of a kernel play channel's time in its channel, told when it
// happens: a player that stopped a play learns that its leaving report is
// through without asking IPlayChannel::GetChannelState again and again.
// Asked of a kernel play channel (IPlayChannel's object); a play channel
// without it can only be asked.
#pragma once

#include "shared/qkunknown.h"

// The side that hears it (the player's).
struct IPlayChannelLeaveSink : IQKUnknown {
  QK_INTERFACE(IPlayChannelLeaveSink)

  // The play channel is no longer entering, in the channel or leaving: it
  // has left (its leaving report through) or failed, and GetChannelState
  // answers so already. Called on a kernel thread with the kernel's lock
  // held: the sink calls nothing of the kernel and only hands the news on
  // (a posted message, say).
  virtual void OnPlayChannelLeft() = 0;

 protected:
  ~IPlayChannelLeaveSink() = default;
};

struct IPlayChannelLeaveNotice : IQKUnknown {
  QK_INTERFACE(IPlayChannelLeaveNotice)

  // `sink` (a reference held until it is called or replaced) is called
  // once, as soon as the play channel is none of entering, in the channel
  // and leaving; within this call when it is none of them now. Null
  // forgets a sink not called yet. S_OK.
  virtual HRESULT SetLeaveSink(IPlayChannelLeaveSink* sink) = 0;

 protected:
  ~IPlayChannelLeaveNotice() = default;
};
