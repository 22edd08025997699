// A communication center for tests that nothing real is asked of: factories
// register and unregister, listeners stop and Clear succeeds (and is
// counted); connecting and listening are refused.
#pragma once

#include <cstdint>

#include "shared/icommunicationcenter.h"

namespace testfakes {

class CIdleCenter : public ICommunicationCenter {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationCenter>(this, iid, out);
  }
  HRESULT RegisterFactory(int32_t, ICommunicationFactory*) override { return S_OK; }
  HRESULT UnregisterFactory(int32_t) override { return S_OK; }
  HRESULT Connect(int32_t, const IpEndPoint&, ICommEvent*, IQKUnknown*, IComm**, uint16_t, uint16_t) override {
    return E_NOTIMPL;
  }
  HRESULT Listen(int32_t, const IpEndPoint&, ICommEvent*, IQKUnknown*, IpEndPoint*, uint16_t, uint16_t) override {
    return E_NOTIMPL;
  }
  HRESULT StopListen(int32_t, const IpEndPoint&) override { return S_OK; }
  HRESULT Clear() override {
    ++clears;
    return S_OK;
  }

  int clears = 0;
};

}  // namespace testfakes
