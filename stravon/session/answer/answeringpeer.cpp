/*
 * Listens on one end point, keeps a reference to each attached connection and passes incoming
 * requests to OnPeerRequest together with the owner given to Open. One mutex guards the members;
 * listening, closing, adding the sink and answering happen with it released, since they may call
 * back in here. A null owner means closed: attaching is then refused and requests stay unhandled.
 */
#include "stravon/session/answer/answeringpeer.h"

#include <utility>

#include "stravon/session/answer/peeranswer.h"

HRESULT CAnsweringPeer::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommEvent, IRequestionSink2>(this, iid, out);
}

HRESULT CAnsweringPeer::Open(IConnecter* connecter, ICommunicationOwner* owner, uint16_t port, uint32_t address) {
  if (connecter == nullptr || owner == nullptr) return E_INVALIDARG;
  IpEndPoint bound{0, 0};
  const HRESULT hr = connecter->Listen(IpEndPoint{address, port}, this, &bound, 1, 1);
  if (FAILED(hr)) return hr;
  // Members are set only once Listen has succeeded, so a failed Open leaves them as they were.
  std::lock_guard<std::mutex> hold(m_lock);
  m_connecter = CQKPtr<IConnecter>(connecter);
  m_owner = CQKPtr<ICommunicationOwner>(owner);
  m_bound = bound;
  return S_OK;
}

void CAnsweringPeer::Close() {
  CQKPtr<IConnecter> connecter;
  std::vector<CQKPtr<IComm>> comms;
  IpEndPoint bound{0, 0};
  {
    // The members are emptied under the lock and closed after it. Should a Close below lead to
    // OnClosed, Drop can take the mutex and finds nothing left to remove.
    std::lock_guard<std::mutex> hold(m_lock);
    connecter.Swap(m_connecter);
    comms.swap(m_comms);
    m_owner = nullptr;
    bound = m_bound;
  }
  if (connecter) connecter->StopListen(bound);
  for (auto& c : comms) c->Close();
}

uint16_t CAnsweringPeer::Port() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bound.port;
}

size_t CAnsweringPeer::Answered(uint16_t code) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto it = m_answered.find(code);
  return it == m_answered.end() ? 0 : it->second;
}

size_t CAnsweringPeer::Held() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_comms.size();
}

HRESULT CAnsweringPeer::OnAttached(IComm* comm) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_owner) return E_ABORT;  // closed
    m_comms.push_back(CQKPtr<IComm>(comm));
  }
  return comm->AddRequestSink(this);
}

HRESULT CAnsweringPeer::OnDetached(IComm* comm, int32_t) {
  Drop(comm);
  return S_OK;
}

HRESULT CAnsweringPeer::OnClosed(IComm* comm, int32_t) {
  Drop(comm);
  return S_OK;
}

void CAnsweringPeer::Drop(IComm* comm) {
  CQKPtr<IComm> dropped;  // the last reference may go here: after the lock
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto it = m_comms.begin(); it != m_comms.end(); ++it) {
    if (it->Get() != comm) continue;
    // The last entry fills the gap, so order is not kept: dropping A from A, B, C leaves C, B.
    dropped = std::move(*it);
    *it = std::move(m_comms.back());
    m_comms.pop_back();
    return;
  }
}

HRESULT CAnsweringPeer::OnRequest(IComm* comm, IMessage* request, bool* handled) {
  CQKPtr<ICommunicationOwner> owner;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // This copy keeps the owner alive through the answer even if Close runs meanwhile.
    owner = m_owner;
  }
  *handled = false;
  if (!owner) return S_FALSE;
  const HRESULT hr = OnPeerRequest(owner.Get(), comm, request, handled);
  uint16_t code = 0;
  request->GetCode(&code);
  // Counts only requests that were both handled and answered without an error.
  if (SUCCEEDED(hr) && *handled) {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_answered[code];
  }
  return hr;
}

HRESULT CAnsweringPeer::OnRequestRejected(IComm*, uint32_t, int32_t, bool* stop) {
  *stop = false;
  return S_OK;
}
