/*
 * Opens listeners through the communication center with this object as their event receiver, and
 * forwards what they report to the sink set by SetEventSink. A center must be set before OpenEntry
 * and a sink before connections can be accepted. m_lock guards the center and the entry list,
 * m_sinkLock the two sinks; neither is held during Listen, StopListen or a forwarded event, so
 * those calls may come back into this object.
 */
#include "stravon/core/comm/serverentrymanager.h"

#include <utility>

#include "shared/pooled.h"
#include "stravon/core/comm/communicationtraits.h"

namespace {

bool SameEndPoint(const IpEndPoint& a, const IpEndPoint& b) { return a.address == b.address && a.port == b.port; }

}  // namespace

CServerEntryManager::~CServerEntryManager() {
  // Must run before the center is released: it needs the center to stop the listeners that were
  // given this object as receiver.
  CloseAll();
  std::lock_guard<std::mutex> hold(m_lock);
  m_center = nullptr;
}

HRESULT CServerEntryManager::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IServerEntryManager>(this, iid, out);
}

HRESULT CServerEntryManager::SetCommunicationCenter(ICommunicationCenter* center) {
  // Starts with the new center and holds the old one after the swap. Being declared outside the
  // inner block, it releases the old center only once the lock is free.
  CQKPtr<ICommunicationCenter> previous(center);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_center.Swap(previous);
  }
  return S_OK;
}

// Returns a counted copy, so the caller's center stays alive if SetCommunicationCenter replaces it
// meanwhile.
CQKPtr<ICommunicationCenter> CServerEntryManager::Center() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_center;
}

CQKPtr<ICommEvent> CServerEntryManager::Sink() {
  std::lock_guard<std::mutex> hold(m_sinkLock);
  return m_sink;
}

CQKPtr<ICommEvent> CServerEntryManager::CloseSink() {
  std::lock_guard<std::mutex> hold(m_sinkLock);
  return m_closeSink;
}

HRESULT CServerEntryManager::SetEventSink(ICommEvent* sink) {
  CQKPtr<ICommEvent> previous(sink);
  CQKPtr<ICommEvent> previousClose;
  {
    std::lock_guard<std::mutex> hold(m_sinkLock);
    m_sink.Swap(previous);
    // Null clears only m_sink: new connections are then turned away, while those accepted earlier
    // still report their closing to the last real sink through m_closeSink.
    if (sink != nullptr) {
      previousClose = std::move(m_closeSink);
      m_closeSink = CQKPtr<ICommEvent>(sink);
    }
  }
  return S_OK;  // the old sinks go here, outside the lock
}

HRESULT CServerEntryManager::OpenEntry(int32_t connectionType, const IpEndPoint& address, IpEndPoint* bound) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const ServerEntry& e : m_entries) {
      // Compared with the bound address, not the requested one. If an entry asked for port 0 and
      // got 5000, a request for that address with port 5000 is denied, but another request for
      // port 0 goes on to Listen.
      if (e.ConnectionType == connectionType && SameEndPoint(e.BoundAddress, address)) return E_ACCESSDENIED;
    }
  }
  CQKPtr<ICommunicationCenter> center = Center();
  if (!center) return E_UNEXPECTED;
  CQKPtr<CCommunicationTraits> traits = CreateCommunicationTraits(connectionType, nullptr);
  IpEndPoint chosen = kNullIpEndPoint;
  const HRESULT hr = center->Listen(connectionType, address, static_cast<ICommEvent*>(this),
                                    static_cast<ICommunicationTraits*>(traits.Get()), &chosen, 1, 1);
  // The entry is recorded only after a successful Listen, so a failure leaves nothing in the list
  // to close.
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_entries.push_back(ServerEntry{connectionType, address, chosen});
  }
  if (bound != nullptr) *bound = chosen;
  return S_OK;  // the listener holds the traits now
}

HRESULT CServerEntryManager::CloseEntry(int32_t connectionType, const IpEndPoint& address) {
  ServerEntry closing{};
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_entries.begin();
    while (it != m_entries.end() && !(it->ConnectionType == connectionType && SameEndPoint(it->BoundAddress, address))) {
      ++it;
    }
    if (it == m_entries.end()) return S_FALSE;
    // Copied before the erase, which invalidates the iterator, so that StopListen can run after
    // the lock is released.
    closing = *it;
    m_entries.erase(it);
  }
  CQKPtr<ICommunicationCenter> center = Center();
  if (center) center->StopListen(closing.ConnectionType, closing.BoundAddress);
  return S_OK;
}

HRESULT CServerEntryManager::GetEntryCount(uint32_t* count) {
  if (count == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_lock);
  *count = static_cast<uint32_t>(m_entries.size());
  return S_OK;
}

HRESULT CServerEntryManager::GetEntry(uint32_t index, int32_t* connectionType, IpEndPoint* address,
                                      IpEndPoint* bound) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (index >= m_entries.size()) return E_UNEXPECTED;
  const ServerEntry& e = m_entries[index];
  if (connectionType != nullptr) *connectionType = e.ConnectionType;
  if (address != nullptr) *address = e.Address;
  if (bound != nullptr) *bound = e.BoundAddress;
  return S_OK;
}

HRESULT CServerEntryManager::CloseAll() {
  std::vector<ServerEntry> closing;
  CQKPtr<ICommunicationCenter> center;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Taking the whole list at once means a repeated call, such as the destructor's, finds it
    // empty and stops no listener twice.
    closing.swap(m_entries);
    center = m_center;
  }
  // Listeners stop while the sinks are still set, so closings reported during StopListen are still
  // forwarded.
  if (center) {
    for (const ServerEntry& e : closing) center->StopListen(e.ConnectionType, e.BoundAddress);
  }
  CQKPtr<ICommEvent> previous, previousClose;
  {
    std::lock_guard<std::mutex> hold(m_sinkLock);
    m_sink.Swap(previous);
    // Unlike SetEventSink(nullptr), this drops the close sink too; later closings get
    // E_UNEXPECTED.
    m_closeSink.Swap(previousClose);
  }
  return S_OK;
}

HRESULT CServerEntryManager::OnAttached(IComm* comm) {
  CQKPtr<ICommEvent> sink = Sink();
  if (!sink) return E_UNEXPECTED;
  CQKPtr<ICommunicationTraits> listenerTraits;
  HRESULT hr = GetCommunicationTraits(comm, listenerTraits.Put());
  if (FAILED(hr)) return hr;
  CQKPtr<ICommunicationTraits> own;
  // The accepted connection arrives with the listener's traits. It gets its own copy before the
  // sink sees it; otherwise the workload counted for one peer would show on every connection of
  // that listener.
  hr = listenerTraits->Clone(own.Put());
  if (FAILED(hr)) return hr;
  hr = comm->SetContext(own.Get());
  if (FAILED(hr)) return hr;
  return sink->OnAttached(comm);
}

HRESULT CServerEntryManager::OnDetached(IComm* comm, int32_t reason) {
  // Uses the close sink, not m_sink, so that a connection accepted before a detach still has its
  // closing delivered.
  CQKPtr<ICommEvent> sink = CloseSink();
  if (!sink) return E_UNEXPECTED;
  return sink->OnDetached(comm, reason);
}

CQKPtr<CServerEntryManager> CreateServerEntryManager(ICommunicationCenter* center) {
  CQKPtr<CServerEntryManager> manager = CreatePooled<CServerEntryManager>();
  manager->SetCommunicationCenter(center);
  return manager;
}
