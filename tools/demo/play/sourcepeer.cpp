#include "tools/demo/play/sourcepeer.h"

#include "stravon/session/answer/peeranswer.h"

HRESULT CSourceOwner::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommunicationOwner, IPeerAnswerOwner>(this, iid, out);
}

HRESULT CSourceOwner::GetSampleManager(ISampleManager** out) {
  std::lock_guard<std::mutex> hold(m_lock);
  *out = CQKPtr<ISampleManager>(m_samples).Detach();
  return S_OK;
}

HRESULT CSourceOwner::GetCommunicationManager(ICommunicationManager** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CSourceOwner::GetServerEntryManager(IServerEntryManager** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CSourceOwner::GetThreadBody(IThreadBody** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CSourceOwner::GetCommunicationCenter(ICommunicationCenter** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CSourceOwner::GetChannelSession(std::wstring* text, uint32_t* number) {
  std::lock_guard<std::mutex> hold(m_lock);
  *text = m_text;
  *number = m_number;
  return S_OK;
}

void CSourceOwner::Set(ISampleManager* samples, const std::wstring& sessionText, uint32_t sessionNumber) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_samples = CQKPtr<ISampleManager>(samples);
  m_text = sessionText;
  m_number = sessionNumber;
}

HRESULT CSourcePeer::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommEvent, IRequestionSink2>(this, iid, out);
}

HRESULT CSourcePeer::Open(IConnecter* connecter, ICommunicationOwner* owner, uint16_t port, uint32_t address) {
  if (connecter == nullptr || owner == nullptr) return E_INVALIDARG;
  IpEndPoint bound{0, 0};
  const HRESULT hr = connecter->Listen(IpEndPoint{address, port}, this, &bound, 1, 1);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> hold(m_lock);
  m_connecter = CQKPtr<IConnecter>(connecter);
  m_owner = CQKPtr<ICommunicationOwner>(owner);
  m_bound = bound;
  return S_OK;
}

void CSourcePeer::Close() {
  CQKPtr<IConnecter> connecter;
  std::vector<CQKPtr<IComm>> comms;
  IpEndPoint bound{0, 0};
  {
    std::lock_guard<std::mutex> hold(m_lock);
    connecter.Swap(m_connecter);
    comms.swap(m_comms);
    m_owner = nullptr;
    bound = m_bound;
  }
  if (connecter) connecter->StopListen(bound);
  for (auto& c : comms) c->Close();
}

uint16_t CSourcePeer::Port() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bound.port;
}

size_t CSourcePeer::Answered(uint16_t code) const {
  std::lock_guard<std::mutex> hold(m_lock);
  size_t n = 0;
  for (uint16_t c : m_answered) n += c == code ? 1 : 0;
  return n;
}

HRESULT CSourcePeer::OnAttached(IComm* comm) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_owner) return E_ABORT;  // closed
    m_comms.push_back(CQKPtr<IComm>(comm));
  }
  return comm->AddRequestSink(this);
}

HRESULT CSourcePeer::OnRequest(IComm* comm, IMessage* request, bool* handled) {
  CQKPtr<ICommunicationOwner> owner;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    owner = m_owner;
  }
  *handled = false;
  if (!owner) return S_FALSE;
  const HRESULT hr = OnPeerRequest(owner.Get(), comm, request, handled);
  uint16_t code = 0;
  request->GetCode(&code);
  if (SUCCEEDED(hr) && *handled) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_answered.push_back(code);
  }
  return hr;
}

HRESULT CSourcePeer::OnRequestRejected(IComm*, uint32_t, int32_t, bool* stop) {
  *stop = false;
  return S_OK;
}
