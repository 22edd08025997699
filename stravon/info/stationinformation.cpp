/*
 * Creates and clones station objects whose fields all live in CInformationBase. Clone therefore
 * needs only CopyCommonTo, and the caller's pointer is written after that has succeeded, so a
 * failed copy is released and not handed out.
 */
#include "stravon/info/stationinformation.h"

#include "shared/pooled.h"

HRESULT CStationInformation::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IStationInformation, IInformationBase>(this, iid, out);
}

HRESULT CStationInformation::Clone(IStationInformation** out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<CStationInformation> copy = CreatePooled<CStationInformation>();
  const HRESULT hr = CopyCommonTo(copy.Get());
  if (FAILED(hr)) return hr;
  *out = copy.Detach();
  return S_OK;
}

HRESULT CreateStationInformation(IStationInformation** out) {
  if (out == nullptr) return E_POINTER;
  *out = CreatePooled<CStationInformation>().Detach();
  return S_OK;
}
