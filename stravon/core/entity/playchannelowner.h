// CPlayChannelOwner: the play-channel core as the pieces it owns see it.
// The communication manager and its callback, the heartbeat, the
// service-report part, the seed-obtaining part and the answering of peers
// each take an owner interface; this object answers all of them from one play-channel core,
// which keeps every piece of state. It holds nothing of its own, so any
// number of them may exist for one core; a piece that keeps one keeps the
// core until the core's Close lets that piece go.
#pragma once

#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/heartbeat/iheartbeatowner.h"
#include "stravon/core/net/playchannelcore.h"
#include "stravon/session/answer/ipeeranswerowner.h"
#include "stravon/session/phase/iobtainseedowner.h"
#include "stravon/session/phase/iservicereportowner.h"

class CPlayChannelOwner : public ICommunicationOwner,
                          public IHeartbeatOwner,
                          public IServiceReportOwner,
                          public IObtainSeedOwner,
                          public IPeerAnswerOwner {
 public:
  QK_CLASS(CPlayChannelOwner)
  QK_COUNTED_ACROSS_INTERFACES

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // Shared by several owner interfaces.
  HRESULT GetServerEntryManager(IServerEntryManager** out) override;
  HRESULT GetThreadBody(IThreadBody** out) override;
  uint32_t GetServiceType() override;

  // ICommunicationOwner
  HRESULT GetSampleManager(ISampleManager** out) override;
  HRESULT GetCommunicationManager(ICommunicationManager** out) override;
  HRESULT GetCommunicationCenter(ICommunicationCenter** out) override;
  bool IsBehindNat() override;
  bool IsLocalAddress(uint32_t address) override;
  int32_t GetChannelState() override;

  // IHeartbeatOwner
  HRESULT CopyChannelHandshake(CChannelHandshakeResponse* answer) override;
  HRESULT FillPlayChannelHeader(CMsgRequestHeader* request) override;

  // IServiceReportOwner
  uint32_t ComputeServiceType() override;
  void SetServiceType(uint32_t serviceType) override;

  // IObtainSeedOwner
  HRESULT GetCommunicationOwner(ICommunicationOwner** out) override;
  void SetRejectionMark(uint32_t mark) override;

  // IPeerAnswerOwner: the channel core's session values (read under the
  // core's own small lock, so the I/O worker answering a peer never waits
  // for the kernel lock).
  HRESULT GetChannelSession(std::wstring* text, uint32_t* number) override;
  void CountServedPackages(uint32_t count) override;

  HRESULT Init(CPlayChannelCore* core);
  CPlayChannelCore* Core() const { return m_core.Get(); }

 protected:
  CPlayChannelOwner() = default;
  ~CPlayChannelOwner() = default;

 private:
  CQKPtr<CChannelCore> ChannelCore() const;
  CQKPtr<CGlobalCore> GlobalCore() const;

  CQKPtr<CPlayChannelCore> m_core;
};

// An owner over `core` (E_INVALIDARG for null).
HRESULT CreatePlayChannelOwner(CPlayChannelCore* core, CQKPtr<CPlayChannelOwner>* out);
