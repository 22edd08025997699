// CChannel: the kernel's handle on one channel: a channel core, the getters
// of the channel's queries bound to it, and the channel's play channels.
#pragma once

#include "shared/iasyncproc.h"
#include "shared/ientityobjects.h"
#include "stravon/core/entity/sessionsources.h"
#include "stravon/entity/entityobject.h"

class CChannel : public CEntityObject<IChannel, CChannelCore, CChannelSessionSource> {
 public:
  QK_CLASS(CChannel)

  // Answers IChannel, IEntityObjBase and IQKUnknown.
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT CreateGetChannelInfo(IGetChannelInfo** out) override;
  HRESULT CreateGetChannelNowStatus(IGetChannelNowStatus** out) override;
  HRESULT CreateGetPlaybill(IGetPlaybill** out) override;
  // A new play channel of this channel (initialised, not started).
  HRESULT CreatePlayChannel(IPlayChannel** out) override;

 protected:
  CChannel() = default;
  ~CChannel() = default;
};
