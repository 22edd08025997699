// CChannelInformation: what the kernel and the control know about a channel.
#pragma once

#include "stravon/info/informationbase.h"

class CChannelInformation : public CInformationBase<IChannelInformation> {
 public:
  QK_CLASS(CChannelInformation)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT SetChannelRecord(const ChannelRecord* record) override;
  HRESULT GetChannelRecord(ChannelRecord* out) override;
  HRESULT SetInfoFlag(uint8_t flag) override;
  HRESULT GetInfoFlag(uint8_t* out) override;
  HRESULT SetEntryFlag(uint8_t flag) override;
  HRESULT GetEntryFlag(uint8_t* out) override;
  HRESULT Clone(IChannelInformation** out) override;

 private:
  ChannelRecord m_record{};
  uint8_t m_infoFlag = 0;
  uint8_t m_entryFlag = 0;
};

// A new, empty channel information object (one reference, the caller's).
HRESULT CreateChannelInformation(IChannelInformation** out);
