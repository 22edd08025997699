// The station getter of the universal information (code 101): five product
// records, transported and never interpreted by the kernel.
#pragma once

#include "shared/iasyncproc.h"
#include "stravon/query/asyncproc.h"
#include "stravon/query/querytasks.h"

class CGetUniversalInfo : public CAsyncProc<StationGetterKind, IGetUniversalInfo, CGetUniversalInfoRequest,
                                            CGetUniversalInfoTask> {
 public:
  QK_CLASS(CGetUniversalInfo)

  HRESULT Unused1() override { return E_NOINTERFACE; }
  HRESULT Unused2() override { return E_NOINTERFACE; }
  HRESULT GetProduct1(IProductInfo** out) override { return GetProduct(0, out); }
  HRESULT GetProduct2(IProductInfo** out) override { return GetProduct(1, out); }
  HRESULT GetProduct3(IProductInfo** out) override { return GetProduct(2, out); }
  HRESULT GetProduct4(IProductInfo** out) override { return GetProduct(3, out); }
  HRESULT GetProduct5(IProductInfo** out) override { return GetProduct(4, out); }
  HRESULT Clone(IGetUniversalInfo** out) override;

 protected:
  HRESULT GetRequestTimeout(uint32_t* ms) override;
  // The answer's header (with the session echo), then five new products
  // replace the results; a failure keeps the earlier results.
  HRESULT OnResponse(const CGetUniversalInfoResponse& answer) override;

 private:
  HRESULT GetProduct(size_t index, IProductInfo** out);

  CQKPtr<IProductInfo> m_products[5];
};

// A new universal-information getter of the station (in state 1).
HRESULT CreateGetUniversalInfo(CStationCore* core, IStationSessionSource* source, IGetUniversalInfo** out);
