/*
 * Turns a peer's request message into a record and an answer record back into a reply message.
 * Data runs from ReadPeerRequest through CheckPeerSession, which compares the session, to
 * EchoRequestHeader, which fills the answer's header, and SendPeerAnswer. The functions keep no
 * state between calls, so the caller holds the records and sees to the order.
 */
#include "stravon/session/answer/answercommon.h"

#include <string>

#include "shared/buffer.h"
#include "shared/qkptr.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/session/answer/ipeeranswerowner.h"

HRESULT ReadPeerRequest(IMessage* request, uint16_t code, CMsgRequestHeader* record) {
  if (request == nullptr || record == nullptr) return E_POINTER;
  if (request->IsReply()) return E_UNEXPECTED;
  uint16_t got = 0;
  if (FAILED(request->GetCode(&got)) || got != code) return E_UNEXPECTED;
  CQKPtr<IBufferBuilder> body;
  if (FAILED(request->GetBufferBuilder(body.Put())) || !body) return E_FAIL;
  const uint8_t* data = body->GetData();
  const uint32_t size = body->GetSize();
  // A null pointer is accepted for an empty body; whether a record can be read from nothing is
  // left to ReadFrom.
  if (data == nullptr && size != 0) return E_FAIL;
  if (!record->ReadFrom(data, data + size)) return E_FAIL;
  // Comes while body still holds the bytes the record was read from; body is released on return.
  record->DetachAll();
  return S_OK;
}

HRESULT CheckPeerSession(ICommunicationOwner* owner, const CMsgRequestHeader& request) {
  if (owner == nullptr) return E_UNEXPECTED;
  CQKPtr<IPeerAnswerOwner> channel;
  if (FAILED(owner->QueryInterface(IPeerAnswerOwner::Iid(), channel.PutVoid())) || !channel) return E_UNEXPECTED;
  std::wstring text;
  uint32_t number = 0;
  if (FAILED(channel->GetChannelSession(&text, &number))) return E_UNEXPECTED;
  if (request.SessionText.Value().View() != std::wstring_view(text)) return E_UNEXPECTED;
  if (request.SessionNumber.Get() != number) return E_UNEXPECTED;
  return S_OK;
}

void EchoRequestHeader(const CMsgRequestHeader& request, CMsgResponseHeader* answer) {
  answer->Result.Set(0);
  answer->PermissionName.SetText(request.PermissionName.Value().View());
  answer->RequesterId.Set(request.RequesterId.Get());
  answer->SessionText.SetText(request.SessionText.Value().View());
  answer->SessionNumber.Set(request.SessionNumber.Get());
}

uint64_t WrittenSize(const CMsgRecord& answer) {
  // Measured by really writing into a builder that is thrown away, so it costs a full write.
  CQKPtr<IBufferBuilder> scratch;
  if (FAILED(MakeBufferBuilder(scratch.Put())) || !scratch) return 0;
  if (!answer.WriteTo(scratch.Get())) return 0;
  return scratch->GetSize();
}

HRESULT SendPeerAnswer(IComm* comm, IMessage* request, const CMsgRecord& answer) {
  if (comm == nullptr || request == nullptr) return E_POINTER;
  CQKPtr<IConnecter> connecter = GetConnecter();
  if (!connecter) return E_UNEXPECTED;
  CQKPtr<IMessage> reply;
  HRESULT hr = connecter->CreateReply(request, reply.Put());
  if (FAILED(hr)) return hr;
  if (!reply) return E_UNEXPECTED;
  // The order is fixed: the body is filled before Finalize, and Finalize precedes Send. A failure
  // on the way returns without sending.
  CQKPtr<IBufferBuilder> body;
  hr = reply->GetBufferBuilder(body.Put());
  if (FAILED(hr)) return hr;
  if (!body || !answer.WriteTo(body.Get())) return E_FAIL;
  hr = reply->Finalize();
  if (FAILED(hr)) return hr;
  return comm->Send(reply.Get());
}
