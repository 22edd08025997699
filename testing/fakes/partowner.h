// The play channel as an in-channel part's owner sees it, for tests: the
// communication owner hands out whatever the test put in (null members are
// missing), and the part's owner interface `PartOwner` (one with
// GetCommunicationOwner and SetRejectionMark) answers with this object and
// records the rejection mark.
#pragma once

#include <cstdint>

#include "shared/icommunicationcenter.h"
#include "shared/isamplemanager.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationmanager.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/comm/iserverentrymanager.h"

namespace testfakes {

template <class PartOwner, class Manager>
class CPartOwner : public ICommunicationOwner, public PartOwner {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationOwner, PartOwner>(this, iid, out);
  }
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
  int32_t GetChannelState() override { return PLAYCHANNEL_IN_CHANNEL; }

  HRESULT GetCommunicationOwner(ICommunicationOwner** out) override {
    *out = CQKPtr<ICommunicationOwner>(static_cast<ICommunicationOwner*>(this)).Detach();
    return S_OK;
  }
  void SetRejectionMark(uint32_t mark) override { rejection = mark; }

  CQKPtr<ISampleManager> samples;
  CQKPtr<Manager> manager;
  CQKPtr<IServerEntryManager> entries;
  CQKPtr<ICommunicationCenter> center;
  uint32_t rejection = 0;
};

}  // namespace testfakes
