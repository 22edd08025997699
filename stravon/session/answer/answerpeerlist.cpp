// Code 47: which nodes this node fetches from, as a peer list.
#include <cstddef>

#include "shared/qkptr.h"
#include "stravon/core/comm/accessrules.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/session/answer/answercommon.h"
#include "stravon/session/answer/peeranswers.h"
#include "stravon/session/phase/getpeersmessages.h"

namespace {

using CountFn = HRESULT (ICommunicationManager::*)(uint32_t*);
using GetFn = HRESULT (ICommunicationManager::*)(uint32_t, IComm**);

// Appends the record of `comm` when it is an outgoing connection with
// readable traits, not kept off the lists, and a readable target.
void ListOne(IComm* comm, CGetPeersResponse* answer) {
  int32_t direction = -1;
  if (FAILED(comm->GetDirection(&direction)) || direction != COMM_DIRECTION_OUTGOING) return;
  int32_t type = 0;
  PeerTraits traits{};
  if (FAILED(GetCommunicationTraitsInfo(comm, &type, &traits, nullptr))) return;
  if (traits.Unlisted != 0) return;
  IpEndPoint target{};
  if (FAILED(comm->GetTargetEndPoint(&target))) return;
  CPeerRecord& record = answer->Peers.Add();
  record.EndPoint.Set(ModeEndPoint{static_cast<uint32_t>(type), target.address, target.port});
  record.Kind.Set(traits.IsServer != 0 ? 0u : 1u);
  record.Reserved.Set(0);
  record.Mark.Set(traits.PeerMark);
}

// One list of the manager, read by index. The lists may change between the
// count and a read (the tick moves connections), so a failing read ends
// this list.
void ListAll(ICommunicationManager* manager, CountFn count, GetFn get, CGetPeersResponse* answer) {
  uint32_t n = 0;
  if (FAILED((manager->*count)(&n))) return;
  for (uint32_t i = 0; i < n && answer->Peers.Count() < kMaxPeerRecordsPerAnswer; ++i) {
    CQKPtr<IComm> comm;
    if (FAILED((manager->*get)(i, comm.Put())) || !comm) return;
    ListOne(comm.Get(), answer);
  }
}

}  // namespace

HRESULT AnswerPeerList(ICommunicationOwner* owner, IComm* comm, IMessage* request) {
  CGetPeersRequest asked;
  HRESULT hr = ReadPeerRequest(request, kGetPeersCode, &asked);
  if (FAILED(hr)) return hr;
  hr = CheckPeerSession(owner, asked);
  if (FAILED(hr)) return hr;
  CQKPtr<ICommunicationManager> manager;
  if (FAILED(owner->GetCommunicationManager(manager.Put())) || !manager) return E_UNEXPECTED;

  // What the asker says of itself and how many it wants is not used: every
  // qualifying connection is listed, up to what one answer may carry.
  CGetPeersResponse answer;
  EchoRequestHeader(asked, &answer);
  ListAll(manager.Get(), &ICommunicationManager::GetUsingCount, &ICommunicationManager::GetUsing, &answer);
  ListAll(manager.Get(), &ICommunicationManager::GetFreeCount, &ICommunicationManager::GetFree, &answer);
  ListAll(manager.Get(), &ICommunicationManager::GetReActivatingCount, &ICommunicationManager::GetReActivating,
          &answer);
  return SendPeerAnswer(comm, request, answer);
}
