// What a channel wrapper tells the control bar about its channel. A plain
// table without reference counting, implemented by the bar. Every call comes
// on the UI thread, from the session's poll or from a call the bar made.
#pragma once

#include <cstdint>

class CChannelWrapper;

struct IChannelEventSink {
  // `channel` was replaced by another wrapper of the same channel (the one
  // the session now holds under the channel's id); `reserved` is 0.
  virtual void OnSuperseded(CChannelWrapper* channel, int32_t reserved) = 0;
  // 0: the channel's information arrived; -1: asking for it failed.
  virtual void OnChannelInfo(CChannelWrapper* channel, int32_t result) = 0;
  // 0 or -1 likewise for the program list.
  virtual void OnPlaybill(CChannelWrapper* channel, int32_t result) = 0;
  // 0 or -1 likewise for the client count.
  virtual void OnNowStatus(CChannelWrapper* channel, int32_t result) = 0;

 protected:
  ~IChannelEventSink() = default;
};
