// A factory-module front for tests that hands out nothing (null getters)
// and makes nothing (E_NOTIMPL); a fake overrides the few calls its test
// makes.
#pragma once

#include <cstdint>

#include "shared/ifabrion.h"

namespace testfakes {

class CRefusingFront : public IFabrion {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IFabrion>(this, iid, out); }
  HRESULT GetTessory(ITessory** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT GetConnecter(IConnecter** out) override {
    *out = nullptr;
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
};

}  // namespace testfakes
