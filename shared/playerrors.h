// Why the kernel gave a play up: the error code a player's play channel
// (IPlayChannelAdv::GetErrorCode) reports after a failure, and the kernel's
// play channel's own record of the cause (IPlayFailure). A failure whose
// cause is not known reports PLAYERR_FAILED.
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"

// No particular cause known.
constexpr uint32_t PLAYERR_FAILED = 0xFFFFFFFFu;
// The channel server cannot be reached, refuses this viewer (its handshake
// fails) or rejected it later.
constexpr uint32_t PLAYERR_SERVER_UNREACHABLE = 0x8A7E0001u;
// The channel server does not know the channel (the entering answer says
// so, or a station's lookup found none).
constexpr uint32_t PLAYERR_CHANNEL_NOT_FOUND = 0x8A7E0002u;
// The channel server's answers while entering cannot be used (cut, not
// given in time, naming a window nobody can fill).
constexpr uint32_t PLAYERR_SERVER_ANSWER = 0x8A7E0003u;
// No party delivers the channel's media: the start the channel server
// named lies before everything the parties hold, the media header has been
// held for 15 s without a single package, or nothing came for the
// channel-living time-out.
constexpr uint32_t PLAYERR_NO_MEDIA = 0x8A7E0004u;
// The media runtime cannot set the stream up for the player.
constexpr uint32_t PLAYERR_MEDIA_SETUP = 0x8A7E0005u;
// The channel went away while playing: no new package for 20 s while the
// channel server does not answer either, whether the connections closed or
// merely went silent.
constexpr uint32_t PLAYERR_CONNECTION_LOST = 0x8A7E0006u;

// What the cause is, in a few words; null for a code that is none of the
// above.
inline const wchar_t* PlayErrorCause(uint32_t code) {
  switch (code) {
    case PLAYERR_SERVER_UNREACHABLE: return L"the channel server cannot be reached or refuses";
    case PLAYERR_CHANNEL_NOT_FOUND: return L"the channel was not found";
    case PLAYERR_SERVER_ANSWER: return L"the channel server's answer cannot be used";
    case PLAYERR_NO_MEDIA: return L"no party has the channel's media";
    case PLAYERR_MEDIA_SETUP: return L"the media cannot be set up";
    case PLAYERR_CONNECTION_LOST: return L"the connection to the channel was lost";
    default: return nullptr;
  }
}

// Asked of a kernel play channel (IPlayChannel's object) for why it
// failed; a play channel without it gives no cause.
struct IPlayFailure : IQKUnknown {
  QK_INTERFACE(IPlayFailure)

  // A PLAYERR_ code once the play channel has failed for a known cause,
  // else 0.
  virtual uint32_t GetFailureCode() = 0;

 protected:
  ~IPlayFailure() = default;
};
