// The getters of a channel: its information (code 43), its playbill (44)
// and its current status (46). Each is bound to the channel core and waits
// for the channel session's handshake answer before it asks.
#pragma once

#include "shared/iasyncproc.h"
#include "stravon/query/asyncproc.h"
#include "stravon/query/querytasks.h"

class CGetChannelInfo
    : public CAsyncProc<ChannelGetterKind, IGetChannelInfo, CGetChannelInfoRequest, CGetChannelInfoTask> {
 public:
  QK_CLASS(CGetChannelInfo)

  HRESULT Unused1() override { return E_NOINTERFACE; }
  HRESULT Unused2() override { return E_NOINTERFACE; }
  HRESULT GetResult(IChannelInformation** out) override;
  HRESULT Clone(IGetChannelInfo** out) override;

 protected:
  HRESULT GetRequestTimeout(uint32_t* ms) override;
  // The answer's header (with the session echo), the channel handshake
  // answer (E_FAIL when it failed), then a clone of the channel's own
  // information filled from the answer becomes the result.
  HRESULT OnResponse(const CGetChannelInfoResponse& answer) override;

 private:
  CQKPtr<IChannelInformation> m_result;
};

class CGetChannelNowStatus : public CAsyncProc<ChannelGetterKind, IGetChannelNowStatus,
                                               CGetChannelNowStatusRequest, CGetChannelNowStatusTask> {
 public:
  QK_CLASS(CGetChannelNowStatus)

  HRESULT GetResult(uint32_t* out) override;

 protected:
  HRESULT GetRequestTimeout(uint32_t* ms) override;
  HRESULT OnResponse(const CGetChannelNowStatusResponse& answer) override;

 private:
  uint32_t m_clientCount = 0;
};

class CGetPlaybill : public CAsyncProc<ChannelGetterKind, IGetPlaybill, CGetPlaybillRequest, CGetPlaybillTask> {
 public:
  QK_CLASS(CGetPlaybill)

  HRESULT Unused1() override { return E_NOINTERFACE; }
  HRESULT Unused2() override { return E_NOINTERFACE; }
  HRESULT GetResult(IObjectList** out) override;
  HRESULT Clone(IGetPlaybill** out) override;

 protected:
  HRESULT GetRequestTimeout(uint32_t* ms) override;
  HRESULT OnResponse(const CGetPlaybillResponse& answer) override;

 private:
  CQKPtr<IObjectList> m_result;
};

// New getters of the channel (in state 1), as the channel object hands
// them out. A failure to get the channel session is returned.
HRESULT CreateGetChannelInfo(CChannelCore* core, IChannelSessionSource* source, IGetChannelInfo** out);
HRESULT CreateGetChannelNowStatus(CChannelCore* core, IChannelSessionSource* source, IGetChannelNowStatus** out);
HRESULT CreateGetPlaybill(CChannelCore* core, IChannelSessionSource* source, IGetPlaybill** out);
