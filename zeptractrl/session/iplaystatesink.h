// What the kernel session tells its control bar about the play in progress.
// A plain table without reference counting: the bar implements it as a part
// of itself and outlives the session's use of it. Every call comes on the
// UI thread, from the session's poll.
#pragma once

#include <cstdint>
#include <string>

class CChannelWrapper;

struct IPlayStateSink {
  // The kernel began connecting to the channel.
  virtual void OnConnecting(CChannelWrapper* channel) = 0;
  // The channel plays; `url` is the one the player opens: the kernel's local
  // media player server with the path made for this play (empty when the
  // kernel could not say).
  virtual void OnPlaying(CChannelWrapper* channel, const std::wstring& url) = 0;
  // The kernel reported a failure (0xFFFFFFFF); the session stops the play
  // right after this call.
  virtual void OnError(CChannelWrapper* channel, uint32_t code) = 0;
  virtual void OnStopped(CChannelWrapper* channel) = 0;
  virtual void OnBuffering(CChannelWrapper* channel) = 0;

 protected:
  ~IPlayStateSink() = default;
};
