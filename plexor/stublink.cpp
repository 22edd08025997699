#include "plexor/stublink.h"

#include <algorithm>
#include <utility>

#include "plexor/flatdictionary.h"
#include "plexor/plexorconnecter.h"
#include "plexor/propertytext.h"
#include "stravon/core/debug/debugtext.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/dictionarytext.h"

CStubLink::~CStubLink() { Shutdown(); }

void CStubLink::Shutdown() {
  Close();
  CQKPtr<IAsyncAccess> access;  // released after the lock
  std::lock_guard<std::mutex> hold(m_accessLock);
  access = std::move(m_access);
}

void CStubLink::SetStub(ICommonStub* stub, TryAddRefFunction tryAddRef) {
  std::lock_guard<std::mutex> hold(m_stubLock);
  m_stub = stub;
  m_tryAddRef = stub != nullptr ? tryAddRef : nullptr;
}

CQKPtr<ICommonStub> CStubLink::LiveStub() {
  std::lock_guard<std::mutex> hold(m_stubLock);
  // A stub whose count reached 0 is being destroyed and about to clear the
  // link: it is not taken back to life.
  if (m_stub == nullptr || m_tryAddRef == nullptr || !m_tryAddRef(m_stub)) return CQKPtr<ICommonStub>();
  return CQKPtr<ICommonStub>::Adopt(m_stub);
}

// The host holds this link as the stub's callback: asked for the stub (or
// its identity) it answers with the stub while that lives. The transport's
// faces (ICommEvent, IRequestionSink2) are not answered: nobody outside
// reaches them through it.
HRESULT CStubLink::QueryInterface(const QKIID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualQKIID(iid, IAsyncAccessCallback::Iid())) {
    AddRef();
    *out = static_cast<IAsyncAccessCallback*>(this);
    return S_OK;
  }
  // Released after the stub's lock was let go (the last release destroys it).
  if (CQKPtr<ICommonStub> stub = LiveStub()) return stub->QueryInterface(iid, out);
  if (!IsEqualQKIID(iid, IQKUnknown::Iid())) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IQKUnknown*>(static_cast<ICommEvent*>(this));
  return S_OK;
}

// What the stub passes on

HRESULT CStubLink::SetAccess(IAsyncAccess* access) {
  CQKPtr<IAsyncAccess> old;  // released after the lock
  CQKPtr<IAsyncAccess> fresh(access);
  std::lock_guard<std::mutex> hold(m_accessLock);
  old = std::exchange(m_access, std::move(fresh));
  return S_OK;
}

HRESULT CStubLink::SetEntry(const ModeEndPoint* entry) {
  if (entry == nullptr) return E_INVALIDARG;
  m_entry = *entry;
  return S_OK;
}

HRESULT CStubLink::Open() {
  CQKPtr<IAsyncAccess> access = Access();
  if (!access || m_entry.mode != EPM_TCP || m_realEntry != kNullModeEndPoint) return E_UNEXPECTED;
  Close();
  HRESULT hr = access->SetCallback(static_cast<IAsyncAccessCallback*>(this));
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  {
    std::lock_guard<std::mutex> hold(m_accessLock);
    m_callbackHolder = access;
  }
  uint16_t version = 0, minVersion = 0;
  hr = access->GetVersion(&version, &minVersion);
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  IpEndPoint bound{0xFFFFFFFFu, 0xFFFF};
  SetAccepting(true);
  hr = E_FAIL;
  if (CQKPtr<IConnecter> connecter = AcquireConnecter()) {
    hr = connecter->Listen(IpEndPoint{m_entry.address, m_entry.port}, static_cast<ICommEvent*>(this), &bound,
                           version, minVersion);
  }
  if (FAILED(hr)) {
    Close();
    return E_FAIL;
  }
  m_realEntry = ModeEndPoint{m_entry.mode, bound.address, bound.port};
  return S_OK;
}

HRESULT CStubLink::Close() {
  SetAccepting(false);
  if (m_realEntry != kNullModeEndPoint) {
    if (CQKPtr<IConnecter> connecter = AcquireConnecter())
      connecter->StopListen(IpEndPoint{m_realEntry.address, m_realEntry.port});
    m_realEntry = kNullModeEndPoint;
  }
  for (const CQKPtr<IComm>& peer : Peers()) peer->RemoveRequestSink(static_cast<IRequestionSink2*>(this));
  std::vector<CQKPtr<IComm>> taken;
  {
    std::lock_guard<std::mutex> hold(m_peersLock);
    taken.swap(m_peers);
  }
  for (CQKPtr<IComm>& peer : taken) {
    peer->Close();
    peer = nullptr;
  }
  // Only the callback this stub handed out is taken back: a closed stub
  // never detaches one that another stub gave the same host object since.
  CQKPtr<IAsyncAccess> holder;
  {
    std::lock_guard<std::mutex> hold(m_accessLock);
    holder = std::move(m_callbackHolder);
  }
  if (holder) holder->SetCallback(nullptr);
  return S_OK;
}

HRESULT CStubLink::IsOpened(bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_realEntry != kNullModeEndPoint;
  return S_OK;
}

HRESULT CStubLink::GetPeerCount(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_peersLock);
  *out = static_cast<uint32_t>(m_peers.size());
  return S_OK;
}

HRESULT CStubLink::GetProperties(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CQKPtr<IStringDictionary> properties, peers;
  HRESULT hr = CreateStringDictionary(properties.Put());
  if (SUCCEEDED(hr)) hr = CreateStringDictionary(peers.Put());
  if (FAILED(hr)) return hr;
  for (const CQKPtr<IComm>& peer : Peers()) {
    IpEndPoint at = kNullIpEndPoint;
    if (FAILED(peer->GetPeerEndPoint(&at))) at = kNullIpEndPoint;
    const std::wstring key = L"Peer #" + debugtext::NumberText(peers->GetCount());
    peers->Insert(key.c_str(), debugtext::Ipv4ToText(at.address).c_str());
  }
  bool opened = false;
  IsOpened(&opened);
  SetStringProperty(properties.Get(), L"Entry", EndPointPropertyText(m_entry).c_str());
  SetStringProperty(properties.Get(), L"RealEntry", EndPointPropertyText(m_realEntry).c_str());
  SetBoolProperty(properties.Get(), L"IsOpened", opened);
  SetNumberProperty(properties.Get(), L"PeerCount", peers->GetCount());
  SetNestedDictionary(properties.Get(), L"Peers", peers.Get());
  *out = properties.Detach();
  return S_OK;
}

HRESULT CStubLink::GetFlatProperties(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CQKPtr<IStringDictionary> properties;
  const HRESULT hr = GetProperties(properties.Put());
  if (FAILED(hr)) return hr;
  return MakeFlatProperties(properties.Get(), out);
}

HRESULT CStubLink::GetRealEntry(ModeEndPoint* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_realEntry;
  return S_OK;
}

// IAsyncAccessCallback

HRESULT CStubLink::GetVersion(uint16_t*, uint16_t*) { return E_UNEXPECTED; }

HRESULT CStubLink::OnResponse(const PeerInfo* peer, IMessage* message) {
  if (peer == nullptr || message == nullptr) return E_INVALIDARG;
  for (const CQKPtr<IComm>& listed : Peers()) {
    if (listed.Get() == peer->comm) return listed->Send(message);
  }
  return E_ACCESSDENIED;  // the peer has gone: the reply is dropped
}

HRESULT CStubLink::OnStatus(const PeerInfo*, uint32_t, int32_t) { return S_OK; }

// ICommEvent

HRESULT CStubLink::OnAttached(IComm* comm) {
  if (comm == nullptr) return E_INVALIDARG;
  const HRESULT hr = comm->AddRequestSink(static_cast<IRequestionSink2*>(this));
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> hold(m_peersLock);
  // A connection accepted while the stub closes is refused (the transport
  // closes it), so no peer outlives the close.
  if (!m_accepting) return E_UNEXPECTED;
  for (const CQKPtr<IComm>& listed : m_peers) {
    if (listed.Get() == comm) return E_UNEXPECTED;
  }
  m_peers.emplace_back(comm);
  return S_OK;
}

HRESULT CStubLink::OnDetached(IComm* comm, int32_t) {
  CQKPtr<IComm> gone;  // released after the lock
  std::lock_guard<std::mutex> hold(m_peersLock);
  auto it = std::find_if(m_peers.begin(), m_peers.end(),
                         [comm](const CQKPtr<IComm>& listed) { return listed.Get() == comm; });
  if (it != m_peers.end()) {
    gone = std::move(*it);
    m_peers.erase(it);
  }
  return S_OK;
}

// IRequestionSink2

HRESULT CStubLink::OnRequest(IComm* comm, IMessage* request, bool* handled) {
  CQKPtr<IAsyncAccess> access = Access();
  // Without a host object nobody takes the request: the transport answers
  // it as not handled.
  if (!access) return E_UNEXPECTED;
  if (handled != nullptr) *handled = true;
  PeerInfo peer = kEmptyPeerInfo;
  peer.comm = comm;
  IpEndPoint at = kNullIpEndPoint;
  if (comm != nullptr && SUCCEEDED(comm->GetPeerEndPoint(&at))) peer.address = at.address;
  return access->SendRequest(&peer, request);
}

HRESULT CStubLink::OnRequestRejected(IComm*, uint32_t, int32_t, bool* stop) {
  if (stop != nullptr) *stop = false;
  return E_ACCESSDENIED;
}

HRESULT CStubLink::OnClosed(IComm* comm, int32_t reason) { return OnDetached(comm, reason); }

void CStubLink::SetAccepting(bool accepting) {
  std::lock_guard<std::mutex> hold(m_peersLock);
  m_accepting = accepting;
}

std::vector<CQKPtr<IComm>> CStubLink::Peers() {
  std::lock_guard<std::mutex> hold(m_peersLock);
  return m_peers;
}

CQKPtr<IAsyncAccess> CStubLink::Access() {
  std::lock_guard<std::mutex> hold(m_accessLock);
  return m_access;
}
