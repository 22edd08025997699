/*
 * Keeps the record a connection carries as its context, and reaches it again from the connection.
 * The numeric fields are independent relaxed atomics, so each read is whole but two reads need not
 * belong to the same moment. The peer block is a plain struct without that protection, so Init has
 * to run before the object is shared. The free functions at the end all go through
 * GetCommunicationTraits, which turns the context into a counted traits pointer.
 */
#include "stravon/core/comm/communicationtraits.h"

#include "platform/win32/tick.h"
#include "shared/pooled.h"

HRESULT CCommunicationTraits::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommunicationTraits>(this, iid, out);
}

HRESULT CCommunicationTraits::Init(int32_t connectionType, const PeerTraits* peer, const void*) {
  m_connectionType.store(connectionType, std::memory_order_relaxed);
  m_peer = peer != nullptr ? *peer : PeerTraits{};
  // Starting at the current tick makes the age count from creation: set up at tick 5000 and looked
  // at when the tick is 8000, the record is 3000 ms old, not 8000.
  m_lastRequestTick.store(GetTickCount(), std::memory_order_relaxed);
  m_requestWorkload.store(0, std::memory_order_relaxed);
  m_serverFlag.store(0, std::memory_order_relaxed);
  // The largest int32_t, so no value exceeds the limit until SetLimit lowers it.
  m_limit.store(0x7FFFFFFF, std::memory_order_relaxed);
  m_value.store(0, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::GetConnectionType(int32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_connectionType.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::GetPeerTraits(PeerTraits* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_peer;
  return S_OK;
}

HRESULT CCommunicationTraits::Reserved(void*) { return S_OK; }

// The tick moves even when n is 0. The addition is atomic, so concurrent calls lose nothing, but
// the total wraps at 32 bits: 0xFFFFFFFF plus 2 reads as 1. A reader between the two steps sees
// the new tick with the old total.
HRESULT CCommunicationTraits::AddRequestWorkload(uint32_t n) {
  m_lastRequestTick.store(GetTickCount(), std::memory_order_relaxed);
  m_requestWorkload.fetch_add(n, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::GetLastRequestTick(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_lastRequestTick.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::GetRequestWorkload(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_requestWorkload.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::SetServerFlag(uint8_t flag) {
  m_serverFlag.store(flag, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::GetServerFlag(uint8_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_serverFlag.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::SetLimit(int32_t limit) {
  m_limit.store(limit, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::GetLimit(int32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_limit.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::SetValue(uint32_t value) {
  m_value.store(value, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::GetValue(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_value.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCommunicationTraits::Clone(ICommunicationTraits** out) {
  if (out == nullptr) return E_INVALIDARG;
  // The copy is not Init'ed, so a field added to the class must be copied here too. Tick and
  // workload carry over instead of restarting, and later changes to either object don't reach the
  // other.
  CQKPtr<CCommunicationTraits> copy = CreatePooled<CCommunicationTraits>();
  copy->m_connectionType.store(m_connectionType.load(std::memory_order_relaxed), std::memory_order_relaxed);
  copy->m_peer = m_peer;
  copy->m_lastRequestTick.store(m_lastRequestTick.load(std::memory_order_relaxed), std::memory_order_relaxed);
  copy->m_requestWorkload.store(m_requestWorkload.load(std::memory_order_relaxed), std::memory_order_relaxed);
  copy->m_serverFlag.store(m_serverFlag.load(std::memory_order_relaxed), std::memory_order_relaxed);
  copy->m_limit.store(m_limit.load(std::memory_order_relaxed), std::memory_order_relaxed);
  copy->m_value.store(m_value.load(std::memory_order_relaxed), std::memory_order_relaxed);
  *out = copy.Detach();
  return S_OK;
}

CQKPtr<CCommunicationTraits> CreateCommunicationTraits(int32_t connectionType, const PeerTraits* peer) {
  CQKPtr<CCommunicationTraits> traits = CreatePooled<CCommunicationTraits>();
  traits->Init(connectionType, peer);
  return traits;
}

// On success the caller owns one reference to the traits and must release it; on failure the out
// pointer is left untouched.
HRESULT GetCommunicationTraits(IComm* comm, ICommunicationTraits** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (comm == nullptr) return E_UNEXPECTED;
  CQKPtr<IQKUnknown> context;
  const HRESULT hr = comm->GetContext(context.Put());
  if (FAILED(hr)) return hr;
  if (!context) return E_UNEXPECTED;
  // Query asks the context for the traits interface, so a context of another kind ends as a null
  // pointer here instead of being miscast.
  CQKPtr<ICommunicationTraits> traits = context.Query<ICommunicationTraits>();
  if (!traits) return E_UNEXPECTED;
  *out = traits.Detach();
  return S_OK;
}

// With all three pointers null this still tells whether the connection carries traits. Outputs
// filled before a later step fails keep their values.
HRESULT GetCommunicationTraitsInfo(IComm* comm, int32_t* connectionType, PeerTraits* peer, void* reserved) {
  CQKPtr<ICommunicationTraits> traits;
  HRESULT hr = GetCommunicationTraits(comm, traits.Put());
  if (FAILED(hr)) return hr;
  if (connectionType != nullptr && FAILED(hr = traits->GetConnectionType(connectionType))) return hr;
  if (peer != nullptr && FAILED(hr = traits->GetPeerTraits(peer))) return hr;
  if (reserved != nullptr && FAILED(hr = traits->Reserved(reserved))) return hr;
  return S_OK;
}

HRESULT GetCommunicationTraitsValue(IComm* comm, uint32_t* value) {
  if (value == nullptr) return E_INVALIDARG;
  CQKPtr<ICommunicationTraits> traits;
  const HRESULT hr = GetCommunicationTraits(comm, traits.Put());
  if (FAILED(hr)) return hr;
  return traits->GetValue(value);
}

// Writes into the object the connection holds, not a copy, so other holders of the same traits see
// the new value.
HRESULT SetCommunicationTraitsValue(IComm* comm, uint32_t value) {
  CQKPtr<ICommunicationTraits> traits;
  const HRESULT hr = GetCommunicationTraits(comm, traits.Put());
  if (FAILED(hr)) return hr;
  return traits->SetValue(value);
}
