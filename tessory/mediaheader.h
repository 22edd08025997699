// CMediaHeader: a header id and the data object holding the header bytes.
#pragma once

#include "shared/imediaheader.h"
#include "shared/qkptr.h"

class CMediaHeader : public IMediaHeader {
 public:
  QK_CLASS(CMediaHeader)

  CMediaHeader(uint32_t headerId, IQKUnknown* data) : m_headerId(headerId), m_data(data) {}

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT GetHeaderId(uint32_t* out) override;
  HRESULT GetData(IQKUnknown** out) override;

 private:
  const uint32_t m_headerId;
  const CQKPtr<IQKUnknown> m_data;
};

// A new header holding headerId and data (data gets a reference; null is
// allowed). E_INVALIDARG when out is null.
HRESULT CreateMediaHeader(uint32_t headerId, IQKUnknown* data, IMediaHeader** out);
