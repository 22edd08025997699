// CMediaPackage: one numbered piece of the stream, its header id, its
// presentation times and the data object holding its bytes.
#pragma once

#include "shared/imediaheader.h"
#include "shared/qkptr.h"

class CMediaPackage : public IMediaPackage {
 public:
  QK_CLASS(CMediaPackage)

  CMediaPackage(uint32_t packageId, uint32_t headerId, uint32_t startTime, uint32_t endTime, IQKUnknown* data)
      : m_packageId(packageId), m_headerId(headerId), m_startTime(startTime), m_endTime(endTime), m_data(data) {}

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT GetPackageId(uint32_t* out) override;
  HRESULT GetHeaderId(uint32_t* out) override;
  HRESULT GetStartTime(uint32_t* out) override;
  HRESULT GetEndTime(uint32_t* out) override;
  HRESULT GetDuration(uint32_t* out) override;
  HRESULT GetData(IQKUnknown** out) override;

 private:
  const uint32_t m_packageId;
  const uint32_t m_headerId;
  const uint32_t m_startTime;
  const uint32_t m_endTime;  // kNoEndTime when unknown
  const CQKPtr<IQKUnknown> m_data;
};

// A new package (data gets a reference; null is allowed). E_INVALIDARG when
// out is null.
HRESULT CreateMediaPackage(uint32_t packageId, uint32_t headerId, uint32_t startTime, uint32_t endTime,
                           IQKUnknown* data, IMediaPackage** out);
