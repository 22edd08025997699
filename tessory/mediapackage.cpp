/*
 * Answers reads on a package whose fields are fixed at construction. The number getters share one
 * helper that checks the out pointer, and an unknown end time is replaced only on the way out, so
 * the stored value still tells it apart.
 */
#include "tessory/mediapackage.h"

#include "shared/pooled.h"

namespace {

HRESULT Give(uint32_t value, uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = value;
  return S_OK;
}

}  // namespace

HRESULT CMediaPackage::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IMediaPackage>(this, iid, out);
}

HRESULT CMediaPackage::GetPackageId(uint32_t* out) { return Give(m_packageId, out); }
HRESULT CMediaPackage::GetHeaderId(uint32_t* out) { return Give(m_headerId, out); }
HRESULT CMediaPackage::GetStartTime(uint32_t* out) { return Give(m_startTime, out); }

HRESULT CMediaPackage::GetEndTime(uint32_t* out) {
  // An unknown end reads as the start time, in step with the duration of 0 below.
  return Give(m_endTime == kNoEndTime ? m_startTime : m_endTime, out);
}

HRESULT CMediaPackage::GetDuration(uint32_t* out) {
  // Unsigned subtraction survives a wrap: start 0xFFFFFFF0 and end 0x10 give 32.
  return Give(m_endTime == kNoEndTime ? 0u : static_cast<uint32_t>(m_endTime - m_startTime), out);
}

HRESULT CMediaPackage::GetData(IQKUnknown** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CQKPtr<IQKUnknown>(m_data).Detach();
  return S_OK;
}

HRESULT CreateMediaPackage(uint32_t packageId, uint32_t headerId, uint32_t startTime, uint32_t endTime,
                           IQKUnknown* data, IMediaPackage** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CMediaPackage>(packageId, headerId, startTime, endTime, data).Detach();
  return S_OK;
}
