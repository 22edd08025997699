// The play channel as a communication owner, for tests: it hands out
// whatever the test put in (null members are missing), reports the channel
// state the test sets (in the channel unless told otherwise), no NAT and no
// local addresses. A fake that also implements another owner interface
// derives from it and answers QueryInterface for both.
#pragma once

#include <cstdint>

#include "shared/icommunicationcenter.h"
#include "shared/isamplemanager.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationmanager.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/comm/iserverentrymanager.h"

namespace testfakes {

template <class Manager>
class CCommOwner : public ICommunicationOwner {
 public:
  HRESULT GetSampleManager(ISampleManager** out) override {
    *out = CQKPtr<ISampleManager>(samples.Get()).Detach();
    return S_OK;
  }
  HRESULT GetCommunicationManager(ICommunicationManager** out) override {
    *out = CQKPtr<ICommunicationManager>(manager.Get()).Detach();
    return S_OK;
  }
  HRESULT GetServerEntryManager(IServerEntryManager** out) override {
    *out = CQKPtr<IServerEntryManager>(entries.Get()).Detach();
    return S_OK;
  }
  HRESULT GetThreadBody(IThreadBody** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT GetCommunicationCenter(ICommunicationCenter** out) override {
    *out = CQKPtr<ICommunicationCenter>(center.Get()).Detach();
    return S_OK;
  }
  bool IsBehindNat() override { return false; }
  bool IsLocalAddress(uint32_t) override { return false; }
  int32_t GetChannelState() override { return state; }

  CQKPtr<ISampleManager> samples;
  CQKPtr<Manager> manager;
  CQKPtr<IServerEntryManager> entries;
  CQKPtr<ICommunicationCenter> center;
  int32_t state = PLAYCHANNEL_IN_CHANNEL;
};

}  // namespace testfakes
