/*
 * Keeps the five products of a station's answer and hands them out under the kernel lock; until an
 * answer has been accepted, asking for a product gives E_UNEXPECTED.
 */
#include "stravon/query/universalinfo.h"

#include "stravon/core/kernparameterblock.h"
#include "stravon/query/gettercreate.h"
#include "stravon/query/queryreaders.h"

// index must be 0 to 4, as the five wrappers in the class pass it.
HRESULT CGetUniversalInfo::GetProduct(size_t index, IProductInfo** out) {
  if (out == nullptr) return E_POINTER;
  CKernelLock lock(GetThreadBody());
  if (!m_products[index]) return E_UNEXPECTED;
  *out = CQKPtr<IProductInfo>(m_products[index]).Detach();
  return S_OK;
}

HRESULT CGetUniversalInfo::Clone(IGetUniversalInfo** out) {
  return CreateBoundGetter<CGetUniversalInfo>(GetCore(), GetSource(), out);
}

HRESULT CGetUniversalInfo::GetRequestTimeout(uint32_t* ms) {
  *ms = static_cast<uint32_t>(g_kernParameters.RequestTimeout_WithRelaxComm.Get());
  return S_OK;
}

HRESULT CGetUniversalInfo::OnResponse(const CGetUniversalInfoResponse& answer) {
  HRESULT hr = ValidateResponseHeader(&answer, GetCore(), GetCore(), true);
  if (FAILED(hr)) return hr;
  // Built aside: m_products changes only after both the header check and the build have succeeded.
  CQKPtr<IProductInfo> products[5];
  hr = BuildProducts(answer, &products);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < 5; ++i) m_products[i] = products[i];
  return S_OK;
}

HRESULT CreateGetUniversalInfo(CStationCore* core, IStationSessionSource* source, IGetUniversalInfo** out) {
  return CreateBoundGetter<CGetUniversalInfo>(core, source, out);
}
