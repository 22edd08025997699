// The player control and the window that hosts it for a person: what the
// control tells its host (the channel's name for the title, whether the
// picture shows, when the last stop's leave is through), and what the host
// asks of it (whether a screen point is over the picture). The host asks
// the control for IPlayerHostLink with QueryInterface and hands it its
// sink; neither reads the other's windows.
//
// Everything runs on the control's thread (the host's UI thread).
#pragma once

#include "platform/ui/uitypes.h"
#include "shared/qkunknown.h"

// The host's side. It outlives the control's use of it (until it sets
// another sink, null, or closes the control).
struct IPlayerHostSink {
  // The channel's name changed (empty while none is known).
  virtual void OnChannelNameChanged(const wchar_t* name) = 0;
  // The picture shows (the channel plays) or the waiting page stands in
  // its place.
  virtual void OnPictureShown(bool shown) = 0;
  // The channel of the last stop has left (its leaving report through), or
  // nothing was left to leave: once after each Stop.
  virtual void OnLeaveDone() = 0;

 protected:
  ~IPlayerHostSink() = default;
};

struct IPlayerHostLink : IQKUnknown {
  QK_INTERFACE(IPlayerHostLink)

  // Sets (or with null clears) the host's sink.
  virtual HRESULT SetHostSink(IPlayerHostSink* sink) = 0;
  // Whether `screen` (screen coordinates) is over the picture: the player
  // while it shows, else the waiting page in its place. E_POINTER for a
  // null `over`.
  virtual HRESULT IsOverPicture(POINT screen, BOOL* over) = 0;
};
