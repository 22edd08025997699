/*
 * Presents one play-channel core through five owner interfaces, so that the parts of a channel can
 * reach it without knowing its class. Calls go to that core, or through it to the channel core or
 * the global core, with a fresh reference taken for the length of the call. Init has to come
 * first. Without a core, the getters for the core's objects give null with S_OK, the setters do
 * nothing, and reads of the handshake or session values return E_UNEXPECTED.
 */
#include "stravon/core/entity/playchannelowner.h"

#include "shared/pooled.h"
#include "stravon/core/comm/tuningrules.h"
#include "stravon/core/entity/entitysessions.h"
#include "stravon/core/heartbeat/localaddresses.h"
#include "stravon/core/kernel/kernellock.h"
#include "stravon/core/net/headerfill.h"

HRESULT CPlayChannelOwner::QueryInterface(const QKIID& iid, void** out) {
  // An owner interface added to the class must be listed here too, or a query for it will not find
  // it.
  return QkQueryInterface<ICommunicationOwner, IHeartbeatOwner, IServiceReportOwner, IObtainSeedOwner,
                          IPeerAnswerOwner>(this, iid, out);
}

HRESULT CPlayChannelOwner::Init(CPlayChannelCore* core) {
  if (core == nullptr) return E_INVALIDARG;
  m_core = CQKPtr<CPlayChannelCore>(core);
  return S_OK;
}

// The result may be empty, so callers test it. The reference keeps the channel core alive while
// they use it.
CQKPtr<CChannelCore> CPlayChannelOwner::ChannelCore() const {
  CQKPtr<CChannelCore> channel;
  if (m_core) m_core->GetChannelCore(channel.Put());
  return channel;
}

CQKPtr<CGlobalCore> CPlayChannelOwner::GlobalCore() const {
  CQKPtr<CGlobalCore> global;
  if (m_core) m_core->GetGlobalCore(global.Put());
  return global;
}

HRESULT CPlayChannelOwner::GetServerEntryManager(IServerEntryManager** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Without a core this is S_OK with a null result, so callers must test the pointer as well as
  // the code.
  return m_core ? m_core->GetServerEntryManager(out) : S_OK;
}

HRESULT CPlayChannelOwner::GetThreadBody(IThreadBody** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<CGlobalCore> global = GlobalCore();
  return global ? global->GetContext(out) : S_OK;
}

uint32_t CPlayChannelOwner::GetServiceType() { return m_core ? m_core->ServiceType.load() : 0; }

HRESULT CPlayChannelOwner::GetSampleManager(ISampleManager** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return m_core ? m_core->GetSampleManager(out) : S_OK;
}

HRESULT CPlayChannelOwner::GetCommunicationManager(ICommunicationManager** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return m_core ? m_core->GetCommunicationManager(out) : S_OK;
}

HRESULT CPlayChannelOwner::GetCommunicationCenter(ICommunicationCenter** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<CGlobalCore> global = GlobalCore();
  return global ? global->GetCommunicationCenter(out) : S_OK;
}

// The temporary from ChannelCore() lives until the call returns. When it is empty, the free
// function gets null and answers true.
bool CPlayChannelOwner::IsBehindNat() { return ::IsBehindNat(ChannelCore().Get()); }

// Without the leading :: this would call itself endlessly.
bool CPlayChannelOwner::IsLocalAddress(uint32_t address) { return ::IsLocalAddress(address); }

int32_t CPlayChannelOwner::GetChannelState() { return m_core ? m_core->State.load() : PLAYCHANNEL_FAILED; }

HRESULT CPlayChannelOwner::CopyChannelHandshake(CChannelHandshakeResponse* answer) {
  CQKPtr<CChannelCore> channel = ChannelCore();
  if (!channel) return E_UNEXPECTED;
  // CChannelCore::CopyChannelHandshake takes no lock itself, so it is taken here. Declared after
  // `channel`, the lock is released before that reference goes.
  CKernelLock lock(channel.Get());
  return channel->CopyChannelHandshake(answer);
}

HRESULT CPlayChannelOwner::FillPlayChannelHeader(CMsgRequestHeader* request) {
  return FillRequestHeaderFromEntity(request, m_core.Get());
}

uint32_t CPlayChannelOwner::ComputeServiceType() {
  // Only computes: GetServiceType keeps returning the old value until SetServiceType stores a new
  // one.
  return static_cast<uint32_t>(::ComputeServiceType(static_cast<ICommunicationOwner*>(this)));
}

void CPlayChannelOwner::SetServiceType(uint32_t serviceType) {
  if (m_core) m_core->ServiceType = serviceType;
}

HRESULT CPlayChannelOwner::GetCommunicationOwner(ICommunicationOwner** out) {
  // The caller receives a counted reference to this same object and must release it.
  if (out == nullptr) return E_POINTER;
  *out = CQKPtr<ICommunicationOwner>(static_cast<ICommunicationOwner*>(this)).Detach();
  return S_OK;
}

void CPlayChannelOwner::SetRejectionMark(uint32_t mark) {
  if (m_core) m_core->RejectionMark = mark;
}

HRESULT CreatePlayChannelOwner(CPlayChannelCore* core, CQKPtr<CPlayChannelOwner>* out) {
  if (out == nullptr) return E_POINTER;
  if (core == nullptr) return E_INVALIDARG;
  CQKPtr<CPlayChannelOwner> owner = CreatePooled<CPlayChannelOwner>();
  // Init fails only for a null core, which was ruled out above, so its result needs no check.
  owner->Init(core);
  *out = owner;
  return S_OK;
}

void CPlayChannelOwner::CountServedPackages(uint32_t count) {
  if (m_core) m_core->PackagesServed += count;
}

// On failure neither output is written.
HRESULT CPlayChannelOwner::GetChannelSession(std::wstring* text, uint32_t* number) {
  if (text == nullptr || number == nullptr) return E_POINTER;
  CQKPtr<CChannelCore> channel = ChannelCore();
  if (!channel) return E_UNEXPECTED;
  *text = channel->GetSessionText();
  *number = channel->GetSessionNumber();
  return S_OK;
}
