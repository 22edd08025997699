/*
 * Keeps a channel's record and two flag bytes on top of the fields inherited from
 * CInformationBase, and creates and clones such objects. Setters copy their argument into a member
 * and getters copy it back through the inherited Out helper. Clone fills a fresh pooled object
 * with CopyCommonTo first and then with the two flags, and hands it over only when each step
 * succeeded.
 */
#include "stravon/info/channelinformation.h"

#include "shared/pooled.h"

HRESULT CChannelInformation::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IChannelInformation, IInformationBase>(this, iid, out);
}

HRESULT CChannelInformation::SetChannelRecord(const ChannelRecord* record) {
  if (record == nullptr) return E_POINTER;
  m_record = *record;
  return S_OK;
}

HRESULT CChannelInformation::GetChannelRecord(ChannelRecord* out) { return Out(out, m_record); }

HRESULT CChannelInformation::SetInfoFlag(uint8_t flag) {
  m_infoFlag = flag;
  return S_OK;
}

HRESULT CChannelInformation::GetInfoFlag(uint8_t* out) { return Out(out, m_infoFlag); }

HRESULT CChannelInformation::SetEntryFlag(uint8_t flag) {
  m_entryFlag = flag;
  return S_OK;
}

HRESULT CChannelInformation::GetEntryFlag(uint8_t* out) { return Out(out, m_entryFlag); }

// The channel record is left out: a copy starts with an all-zero record and
// receives its own from the channel server.
HRESULT CChannelInformation::Clone(IChannelInformation** out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<CChannelInformation> copy = CreatePooled<CChannelInformation>();
  HRESULT hr;
  // A failure returns before *out is written, and the smart pointer releases the half-filled copy.
  if (FAILED(hr = CopyCommonTo(copy.Get()))) return hr;
  if (FAILED(hr = copy->SetInfoFlag(m_infoFlag))) return hr;
  if (FAILED(hr = copy->SetEntryFlag(m_entryFlag))) return hr;
  *out = copy.Detach();
  return S_OK;
}

HRESULT CreateChannelInformation(IChannelInformation** out) {
  if (out == nullptr) return E_POINTER;
  *out = CreatePooled<CChannelInformation>().Detach();
  return S_OK;
}
