// ICommunicationOwner: what the communication rules and the communication
// manager read of the play channel that owns them (the play-channel core
// implements it). Getters hand out a reference, or S_OK with null when the
// object does not exist (yet or any more).
#pragma once

#include <cstdint>

#include "shared/icommunicationcenter.h"
#include "shared/isamplemanager.h"
#include "shared/ithreadbody.h"
#include "stravon/core/comm/icommunicationmanager.h"
#include "stravon/core/comm/iserverentrymanager.h"

// Play-channel states as the owner reports them.
enum PlayChannelState : int32_t {
  PLAYCHANNEL_FAILED = 0,
  PLAYCHANNEL_CREATED = 1,
  PLAYCHANNEL_ENTERING = 2,
  PLAYCHANNEL_IN_CHANNEL = 3,
  PLAYCHANNEL_LEAVING = 4,
  PLAYCHANNEL_LEFT = 5,
};

struct ICommunicationOwner : IQKUnknown {
  QK_INTERFACE(ICommunicationOwner)

  virtual HRESULT GetSampleManager(ISampleManager** out) = 0;
  virtual HRESULT GetCommunicationManager(ICommunicationManager** out) = 0;
  virtual HRESULT GetServerEntryManager(IServerEntryManager** out) = 0;
  // The global core's thread body and communication center.
  virtual HRESULT GetThreadBody(IThreadBody** out) = 0;
  virtual HRESULT GetCommunicationCenter(ICommunicationCenter** out) = 0;
  // IsBehindNat of the channel core: true until a channel handshake showed
  // that the server sees one of this machine's own addresses.
  virtual bool IsBehindNat() = 0;
  // One of this machine's addresses (127.x.x.x included).
  virtual bool IsLocalAddress(uint32_t address) = 0;
  // PlayChannelState.
  virtual int32_t GetChannelState() = 0;

 protected:
  ~ICommunicationOwner() = default;
};
