// A peer on loopback that answers what other nodes of a channel ask it (peer
// list, sample status, media headers and packages) through the kernel's own
// peer answering, from the owner it is opened with. It keeps the
// connections it accepts and counts the answers by message code. Header
// only, so a program needs nothing beyond the peer answering to use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "shared/icomm.h"
#include "shared/iconnecter.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/session/answer/peeranswer.h"

namespace answertest {

class CAnsweringPeer : public ICommEvent, public IRequestionSink2 {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent, IRequestionSink2>(this, iid, out);
  }

  // Listens on 127.0.0.1, any port.
  HRESULT Open(IConnecter* connecter, ICommunicationOwner* owner) {
    if (connecter == nullptr || owner == nullptr) return E_INVALIDARG;
    IpEndPoint bound{0, 0};
    const HRESULT hr = connecter->Listen(IpEndPoint{0x7F000001u, 0}, this, &bound, 1, 1);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> hold(m_lock);
    m_connecter = CQKPtr<IConnecter>(connecter);
    m_owner = CQKPtr<ICommunicationOwner>(owner);
    m_bound = bound;
    return S_OK;
  }
  // Stops listening and closes the accepted connections; later ones are
  // refused.
  void Close() {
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
  uint16_t Port() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bound.port;
  }
  // How many requests of `code` were answered.
  size_t Answered(uint16_t code) const {
    std::lock_guard<std::mutex> hold(m_lock);
    size_t n = 0;
    for (uint16_t c : m_answered) n += c == code ? 1 : 0;
    return n;
  }

  HRESULT OnAttached(IComm* comm) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (!m_owner) return E_ABORT;  // closed
      m_comms.push_back(CQKPtr<IComm>(comm));
    }
    return comm->AddRequestSink(this);
  }
  HRESULT OnDetached(IComm*, int32_t) override { return S_OK; }
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override {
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
  HRESULT OnRequestRejected(IComm*, uint32_t, int32_t, bool* stop) override {
    *stop = false;
    return S_OK;
  }
  HRESULT OnClosed(IComm*, int32_t) override { return S_OK; }

 protected:
  ~CAnsweringPeer() = default;

 private:
  mutable std::mutex m_lock;
  CQKPtr<IConnecter> m_connecter;
  CQKPtr<ICommunicationOwner> m_owner;
  IpEndPoint m_bound{0, 0};
  std::vector<CQKPtr<IComm>> m_comms;
  std::vector<uint16_t> m_answered;
};

}  // namespace answertest
