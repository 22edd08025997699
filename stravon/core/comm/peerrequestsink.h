// CPeerRequestSink: the request sink hung on every connection the
// communication manager keeps, bound to the play channel. Answering the
// peer's requests from the play channel's samples is the peer-answering
// part's; until a request handler is installed every request is left
// unhandled (the transport then tells the peer so). Every request answered
// on an incoming connection is counted on its traits (AddRequestWorkload),
// so the manager knows which peers that connected here took part.
#pragma once

#include "shared/icomm.h"
#include "shared/qkptr.h"
#include "stravon/core/comm/icommunicationowner.h"

// Answers one request of a peer for the play channel `owner`; sets *handled
// when it took the request.
using PeerRequestHandler = HRESULT (*)(ICommunicationOwner* owner, IComm* comm, IMessage* request, bool* handled);

// The handler every sink uses from now on (null: none). Safe from any thread.
void SetPeerRequestHandler(PeerRequestHandler handler);

class CPeerRequestSink : public IRequestionSink2 {
 public:
  QK_CLASS(CPeerRequestSink)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override;
  HRESULT OnRequestRejected(IComm* comm, uint32_t sequence, int32_t status, bool* stop) override;
  HRESULT OnClosed(IComm* comm, int32_t reason) override;

  HRESULT Init(ICommunicationOwner* owner);

 protected:
  CPeerRequestSink() = default;
  ~CPeerRequestSink() = default;

 private:
  static void CountAnsweredRequest(IComm* comm);

  CQKPtr<ICommunicationOwner> m_owner;
};
