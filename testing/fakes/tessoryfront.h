// A factory-module front for tests: it hands out a real utility factory and
// whatever connecter the test puts in it; the thread body is null and
// nothing else is made.
#pragma once

#include "shared/ifabrion.h"
#include "shared/iconnecter.h"
#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "tessory/tessory.h"

namespace testfakes {

class CTessoryFront : public IFabrion {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IFabrion>(this, iid, out); }
  HRESULT GetTessory(ITessory** out) override {
    *out = CQKPtr<ITessory>(tessory).Detach();
    return S_OK;
  }
  HRESULT GetConnecter(IConnecter** out) override {
    *out = CQKPtr<IConnecter>(connecter).Detach();
    return S_OK;
  }
  HRESULT GetThreadBody(IThreadBody** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT CreateCommunicationFactory(ICommunicationFactory**) override { return E_NOTIMPL; }
  HRESULT CreateCommunicationCenter(ICommunicationCenter**) override { return E_NOTIMPL; }
  HRESULT CreateComm(ICommunicationCenter*, int32_t, const IpEndPoint&, ICommEvent*, IQKUnknown*, IComm**, uint16_t,
                     uint16_t) override {
    return E_NOTIMPL;
  }
  HRESULT CreateSampleSinkManager(ISampleSinkManager**) override { return E_NOTIMPL; }
  HRESULT CreateSampleStream(ISampleStream**) override { return E_NOTIMPL; }

  CQKPtr<ITessory> tessory = CreatePooled<CTessory>();
  CQKPtr<IConnecter> connecter;
};

}  // namespace testfakes
