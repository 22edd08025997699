/*
 * Makes a channel's getters through the base's MakeGetter, and its play channels directly from the
 * core under the same kernel lock.
 */
#include "stravon/entity/channel.h"

#include "stravon/query/channelgetters.h"
#include "stravon/session/play/playchannel.h"

HRESULT CChannel::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IChannel, IEntityObjBase>(this, iid, out);
}

HRESULT CChannel::CreateGetChannelInfo(IGetChannelInfo** out) { return MakeGetter(&::CreateGetChannelInfo, out); }
HRESULT CChannel::CreateGetChannelNowStatus(IGetChannelNowStatus** out) {
  return MakeGetter(&::CreateGetChannelNowStatus, out);
}
HRESULT CChannel::CreateGetPlaybill(IGetPlaybill** out) { return MakeGetter(&::CreateGetPlaybill, out); }

HRESULT CChannel::CreatePlayChannel(IPlayChannel** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CKernelLock lock(m_threadBody.Get());
  // Unlike MakeGetter, this needs no session source, only the core.
  if (!m_core) return E_UNEXPECTED;
  try {
    // The leading :: is needed; the plain name would find this member.
    return ::CreatePlayChannel(m_core.Get(), out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
