/*
 * Passes a peer's request to one process-wide handler together with the play channel this sink is
 * bound to, and credits the connection when the handler took it. The handler is shared by all
 * sinks and swapped atomically; the owner is set per sink through Init, which must come before the
 * first request.
 */
#include "stravon/core/comm/peerrequestsink.h"

#include <atomic>

#include "stravon/core/comm/accessrules.h"
#include "stravon/core/comm/communicationtraits.h"

namespace {

std::atomic<PeerRequestHandler> g_handler{nullptr};

}  // namespace

void SetPeerRequestHandler(PeerRequestHandler handler) { g_handler.store(handler); }

HRESULT CPeerRequestSink::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IRequestionSink2>(this, iid, out);
}

HRESULT CPeerRequestSink::Init(ICommunicationOwner* owner) {
  m_owner = CQKPtr<ICommunicationOwner>(owner);
  return S_OK;
}

HRESULT CPeerRequestSink::OnRequest(IComm* comm, IMessage* request, bool* handled) {
  // Loaded once, so the null test and the call use the same handler even if another thread
  // replaces it in between.
  const PeerRequestHandler handler = g_handler.load();
  if (handler == nullptr || handled == nullptr) return S_OK;
  const HRESULT hr = handler(m_owner.Get(), comm, request, handled);
  // Only an answered request counts: garbage or a foreign session earns a
  // peer nothing.
  if (SUCCEEDED(hr) && *handled) CountAnsweredRequest(comm);
  return hr;
}

void CPeerRequestSink::CountAnsweredRequest(IComm* comm) {
  int32_t direction = -1;
  // Connections this node opened are not counted, nor is one whose direction cannot be read.
  if (comm == nullptr || FAILED(comm->GetDirection(&direction)) || direction != COMM_DIRECTION_INCOMING) return;
  CQKPtr<ICommunicationTraits> traits;
  // Without traits on the connection the request simply goes uncounted; the answer to the peer is
  // unaffected.
  if (SUCCEEDED(GetCommunicationTraits(comm, traits.Put()))) traits->AddRequestWorkload(1);
}

HRESULT CPeerRequestSink::OnRequestRejected(IComm*, uint32_t, int32_t, bool*) { return S_OK; }

HRESULT CPeerRequestSink::OnClosed(IComm*, int32_t) { return S_OK; }
