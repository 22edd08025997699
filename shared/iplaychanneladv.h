// IPlayChannelAdv: the object a player uses to play one channel. It wraps a
// play channel and the local media player server and reduces their states
// to five player states, a progress and an error code. It has no thread of
// its own: every state change happens inside a call (the player polls it).
// Made by the kernel module's CreateInstance with "CPlayChannelAdv!QKCLSID".
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/qkunknown.h"

struct IGlobal;
struct IStation;
struct IChannel;
struct IPlayChannel;
struct ISampleSink;

// Player states as GetState reports them.
enum PlayChannelAdvState : uint32_t {
  PLAYADV_STOPPED = 0,
  PLAYADV_CONNECTING = 1,
  PLAYADV_BUFFERING = 2,
  PLAYADV_PLAYING = 3,
  PLAYADV_CLEANING = 4,
};

struct IPlayChannelAdv : IQKUnknown {
  QK_INTERFACE(IPlayChannelAdv)

  // Port of the local media player server: 0 any free port (default),
  // 0xFFFF no media player server.
  virtual HRESULT SetPlayerServerPort(uint16_t port) = 0;
  // Queued and applied to every play channel made; never emptied.
  virtual HRESULT AddServerEntry(const ModeEndPoint* endPoint) = 0;
  virtual HRESULT AddSampleSink(ISampleSink* sink) = 0;
  // The channel is looked up by id on the station.
  virtual HRESULT Init(IGlobal* global, IStation* station, const wchar_t* channelId, IQKUnknown* extra) = 0;
  // A channel given here takes precedence over a station lookup.
  virtual HRESULT SetChannel(IGlobal* global, IChannel* channel) = 0;
  // The media player server's port; E_UNEXPECTED without a server. The
  // server serves only the play's own path, not the port's root: the URL
  // to open comes from IPlayerUrl (shared/iplayerurl.h), asked of the play
  // channel; the port is for showing.
  virtual HRESULT GetPlayerServerPort(uint16_t* out) = 0;
  virtual HRESULT GetGlobal(IGlobal** out) = 0;
  virtual HRESULT GetStation(IStation** out) = 0;
  virtual HRESULT GetChannel(IChannel** out) = 0;
  virtual HRESULT GetPlayChannel(IPlayChannel** out) = 0;
  // From state 0 begins a play (S_OK, state 1); S_FALSE in 1, 2, 3;
  // E_UNEXPECTED in 4.
  virtual HRESULT Start() = 0;
  // In state 3 lets the play channel leave (state 4); S_FALSE in 0 and 4;
  // E_UNEXPECTED in 1 and 2.
  virtual HRESULT Stop() = 0;
  // PlayChannelAdvState.
  virtual HRESULT GetState(uint32_t* out) = 0;
  // 0 to 100.
  virtual HRESULT GetProgress(uint32_t* out) = 0;
  // 0 while nothing failed; after a failure its cause, a PLAYERR_ code of
  // shared/playerrors.h (PLAYERR_FAILED, 0xFFFFFFFF, when none is known).
  virtual HRESULT GetErrorCode(uint32_t* out) = 0;

 protected:
  ~IPlayChannelAdv() = default;
};
