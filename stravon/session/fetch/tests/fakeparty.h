// Fake connections to parties: traits as their context, a direction, a
// state and a target, and every request message handed to them; and a
// communication center whose connects hand out prepared ones.
#pragma once

#include <algorithm>
#include <vector>

#include "shared/icommunicationcenter.h"
#include "shared/pooled.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/net/tests/fakenet.h"

namespace fetchtest {

// A connection to one party: traits as its context, a direction, a state
// and a target, and every request message it was handed.
class CPartyComm : public nettest::CFakeComm {
 public:
  HRESULT SetContext(IQKUnknown* context) override {
    m_context = CQKPtr<IQKUnknown>(context);
    return S_OK;
  }
  HRESULT GetContext(IQKUnknown** out) override {
    *out = CQKPtr<IQKUnknown>(m_context.Get()).Detach();
    return S_OK;
  }
  HRESULT GetDirection(int32_t* out) override {
    *out = direction;
    return S_OK;
  }
  HRESULT GetState(int32_t* out) override {
    *out = state;
    return S_OK;
  }
  HRESULT GetTargetEndPoint(IpEndPoint* out) override {
    *out = target;
    return S_OK;
  }
  HRESULT GetPeerEndPoint(IpEndPoint* out) override {
    *out = peer;
    return S_OK;
  }
  HRESULT SendRequest(IMessage* msg, IResponseSink2* sink, uint32_t timeoutMs) override {
    if (failSends) return E_FAIL;
    messages.push_back(CQKPtr<IMessage>(msg));
    return CFakeComm::SendRequest(msg, sink, timeoutMs);
  }
  // Requests of `code` still waiting for their end.
  std::vector<CQKPtr<IMessage>> Pending(uint16_t code) {
    std::vector<CQKPtr<IMessage>> out;
    for (auto& m : messages) {
      uint16_t c = 0;
      uint32_t seq = 0;
      m->GetCode(&c);
      m->GetSequence(&seq);
      if (c == code && IsPending(seq)) out.push_back(m);
    }
    return out;
  }
  size_t SentCount(uint16_t code) {
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [code](CQKPtr<IMessage>& m) {
      uint16_t c = 0;
      m->GetCode(&c);
      return c == code;
    }));
  }

  int32_t direction = 0;
  int32_t state = COMM_STATE_CONNECTED;
  IpEndPoint target{0x0A000001u, 9000};
  IpEndPoint peer{0, 0};  // where the party comes from
  bool failSends = false;
  std::vector<CQKPtr<IMessage>> messages;

 private:
  CQKPtr<IQKUnknown> m_context;
};

inline CQKPtr<CPartyComm> MakeParty(bool server, int32_t direction = 0) {
  CQKPtr<CPartyComm> comm = CreatePooled<CPartyComm>();
  PeerTraits peer{};
  peer.IsServer = server ? 1 : 0;
  CQKPtr<CCommunicationTraits> traits = CreateCommunicationTraits(16, &peer);
  comm->SetContext(traits.Get());
  comm->direction = direction;
  return comm;
}

// A center whose connects hand out prepared connections.
class CFakeCenter : public ICommunicationCenter {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationCenter>(this, iid, out);
  }
  HRESULT RegisterFactory(int32_t, ICommunicationFactory*) override { return S_OK; }
  HRESULT UnregisterFactory(int32_t) override { return S_OK; }
  HRESULT Connect(int32_t type, const IpEndPoint& target, ICommEvent*, IQKUnknown* context, IComm** comm,
                  uint16_t version, uint16_t minVersion) override {
    connects.push_back({type, target, version, minVersion});
    if (next.empty()) return E_FAIL;
    CQKPtr<CPartyComm> made = next.front();
    next.erase(next.begin());
    made->SetContext(context);
    made->target = target;
    *comm = static_cast<IComm*>(CQKPtr<CPartyComm>(made).Detach());
    return S_OK;
  }
  HRESULT Listen(int32_t, const IpEndPoint&, ICommEvent*, IQKUnknown*, IpEndPoint*, uint16_t, uint16_t) override {
    return E_NOTIMPL;
  }
  HRESULT StopListen(int32_t, const IpEndPoint&) override { return E_NOTIMPL; }
  HRESULT Clear() override { return S_OK; }

  struct ConnectCall {
    int32_t type;
    IpEndPoint target;
    uint16_t version, minVersion;
  };
  std::vector<ConnectCall> connects;
  std::vector<CQKPtr<CPartyComm>> next;
};

}  // namespace fetchtest
