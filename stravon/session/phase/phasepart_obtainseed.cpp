/*
 * Runs rounds of peer-list requests from the tick and hands the answers to the communication
 * manager. Each tick fetches the communication owner afresh, starts a round when IsDue allows it
 * and then polls m_pending. Requests enter that list in Send and leave it in Poll, or are aborted
 * when the part finishes or is destroyed, so one unfinished request holds back the next round.
 * m_lastEmpty and m_roundEnded carry the end of a round to the due check of the next.
 */
#include "stravon/session/phase/phasepart_obtainseed.h"

#include <utility>

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "stravon/core/comm/accessrules.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/headerfill.h"
#include "stravon/session/phase/seedrules.h"

namespace {

// Whether the connection's traits mark a media server; a connection
// without traits cannot be told apart and is not asked either.
bool IsMediaServerOrUnknown(IComm* comm) {
  PeerTraits peer{};
  if (FAILED(GetCommunicationTraitsInfo(comm, nullptr, &peer, nullptr))) return true;
  return peer.IsServer != 0;
}

using CountFn = HRESULT (ICommunicationManager::*)(uint32_t*);
using ItemFn = HRESULT (ICommunicationManager::*)(uint32_t, IComm**);

// A snapshot of one of the manager's lists.
void Collect(ICommunicationManager* manager, CountFn count, ItemFn item, std::vector<CQKPtr<IComm>>* out) {
  // The count is read once. An item that fails or comes back null is skipped, so fewer than n may
  // be added, and a failed count adds none.
  uint32_t n = 0;
  if (FAILED((manager->*count)(&n))) return;
  for (uint32_t i = 0; i < n; ++i) {
    CQKPtr<IComm> comm;
    if (SUCCEEDED((manager->*item)(i, comm.Put())) && comm) out->push_back(std::move(comm));
  }
}

}  // namespace

CPhasePart_ObtainSeed::CPhasePart_ObtainSeed(IObtainSeedOwner* owner) : m_owner(owner) {}

// OnFinish leaves the list empty, so this loop matters for a part released with requests still
// listed.
CPhasePart_ObtainSeed::~CPhasePart_ObtainSeed() {
  for (Pending& p : m_pending) p.task->Abort();
}

HRESULT CPhasePart_ObtainSeed::Create(IObtainSeedOwner* owner, CQKPtr<CPhasePart_ObtainSeed>* out) {
  if (owner == nullptr || out == nullptr) return E_POINTER;
  *out = CreatePooled<CPhasePart_ObtainSeed>(owner);
  return S_OK;
}

HRESULT CPhasePart_ObtainSeed::OnStart() { return S_OK; }

HRESULT CPhasePart_ObtainSeed::OnFinish(bool, bool) {
  std::vector<Pending> pending;
  // The list is emptied before the aborts, so code reached from Abort finds nothing pending here.
  pending.swap(m_pending);
  for (Pending& p : pending) p.task->Abort();
  return S_OK;
}

HRESULT CPhasePart_ObtainSeed::OnTick() {
  CQKPtr<ICommunicationOwner> commOwner;
  // Without an owner no round starts, but pending requests are still polled and their peers then
  // go nowhere.
  if (FAILED(m_owner->GetCommunicationOwner(commOwner.Put()))) commOwner = nullptr;
  bool asked = false;
  if (commOwner && IsDue(commOwner.Get())) {
    Ask(commOwner.Get());
    asked = true;
  }
  // Polling follows asking in the same tick, so a request that is already over is taken out at
  // once.
  const bool ended = Poll(commOwner.Get());
  // A round ends when its last request has ended, or at once when nothing
  // could be sent; the next one waits Interval_GetSeed from there.
  if (m_pending.empty() && (asked || ended)) {
    m_lastEmpty = GetTickCount();
    m_roundEnded = true;
  }
  return S_OK;
}

bool CPhasePart_ObtainSeed::IsDue(ICommunicationOwner* commOwner) const {
  if (!m_pending.empty()) return false;
  const uint32_t interval = static_cast<uint32_t>(g_kernParameters.Interval_GetSeed.Get());
  // A setting of -1 becomes 0xFFFFFFFF in the cast above and switches the rounds off.
  if (interval == 0xFFFFFFFFu) return false;
  // Until a round has ended m_lastEmpty is only its initial 0, so the first round skips the
  // interval. Later, with an interval of 12000 and a round ended at tick 50000, the next may start
  // at 62000.
  if (m_roundEnded && !IsTimeElapsed(m_lastEmpty, interval)) return false;
  return ManagerWantsMorePeers(commOwner);
}

void CPhasePart_ObtainSeed::Ask(ICommunicationOwner* commOwner) {
  if (g_kernParameters.debug_params.GetSeed_FromSeed.Get()) AskPeers(commOwner);
  if (!g_kernParameters.debug_params.GetSeed_FromServer.Get()) return;
  const int32_t limit = g_kernParameters.SeedLimit_GetSeedFromServer.Get();
  // The list was empty when the round began, so its size is the number of peers just asked. With a
  // limit of 4, three requests let the server be asked outright, while four leave it to the buffer
  // rule. A negative limit counts as 0, which always consults the buffer.
  if (m_pending.size() >= static_cast<size_t>(limit < 0 ? 0 : limit)) {
    if (!BufferWantsServerSeeds(commOwner)) return;
  }
  const CQKPtr<CChannelCore>& channel = ChannelCore();
  if (!channel) return;
  CQKPtr<IComm> server;
  if (FAILED(channel->GetCommunication(server.Put())) || !server) return;
  Send(server.Get(), true);
}

void CPhasePart_ObtainSeed::AskPeers(ICommunicationOwner* commOwner) {
  CQKPtr<ICommunicationManager> manager;
  if (FAILED(commOwner->GetCommunicationManager(manager.Put())) || !manager) return;
  std::vector<CQKPtr<IComm>> comms;
  Collect(manager.Get(), &ICommunicationManager::GetUsingCount, &ICommunicationManager::GetUsing, &comms);
  Collect(manager.Get(), &ICommunicationManager::GetFreeCount, &ICommunicationManager::GetFree, &comms);
  Collect(manager.Get(), &ICommunicationManager::GetReActivatingCount, &ICommunicationManager::GetReActivating,
          &comms);
  // All three lists were copied before the first send, so the walk does not depend on the
  // manager's indexes staying the same.
  for (const CQKPtr<IComm>& comm : comms)
    if (!IsMediaServerOrUnknown(comm.Get())) Send(comm.Get(), false);
}

void CPhasePart_ObtainSeed::Send(IComm* comm, bool fromServer) {
  const CQKPtr<CPlayChannelCore>& play = PlayChannelCore();
  if (!play) return;
  CQKPtr<CGetPeersTask> task;
  // A failed send leaves nothing in the list. If every send fails, OnTick ends the round at once.
  if (SUCCEEDED(SendGetPeers(play.Get(), comm, fromServer, &task)) && task) m_pending.push_back({task, fromServer});
}

bool CPhasePart_ObtainSeed::Poll(ICommunicationOwner* commOwner) {
  bool any = false;
  for (size_t i = 0; i < m_pending.size();) {
    int32_t state = NETTASK_IDLE;
    // A task whose state cannot be read is removed like an ended one. The index advances only past
    // running tasks, because the erase moves the next entry into the same place.
    if (SUCCEEDED(m_pending[i].task->GetState(&state)) && state == NETTASK_RUNNING) {
      ++i;
      continue;
    }
    // Moved out before the erase, so the task and its response outlive the list entry.
    Pending ended = std::move(m_pending[i]);
    m_pending.erase(m_pending.begin() + static_cast<long>(i));
    any = true;
    // Only a task that ended with a whole answer has one to read: a failed
    // read may have left part of a body in the response record.
    if (state == NETTASK_DONE) TakeAnswer(ended, commOwner);
  }
  return any;
}

void CPhasePart_ObtainSeed::TakeAnswer(const Pending& ended, ICommunicationOwner* commOwner) {
  const CGetPeersResponse& answer = ended.task->Response();
  const HRESULT valid = ValidateResponseHeader(&answer, PlayChannelCore().Get(), ChannelCore().Get(), true);
  // E_ABORT, as for an answer echoing another requester id, marks the channel rejected when it
  // comes from the server. From a peer it only discards the answer.
  if (valid == E_ABORT) {
    if (ended.fromServer) m_owner->SetRejectionMark(0xFFFFFFFFu);
    return;
  }
  if (FAILED(valid)) return;
  // The channel server still answers: the living watcher does not give a
  // play without media up as lost while it does.
  if (ended.fromServer && PlayChannelCore()) {
    const uint32_t now = GetTickCount();
    // 0xFFFFFFFF is the value held before any server answer, so a clock reading equal to it is
    // stored as 0.
    PlayChannelCore()->ServerAnswerTick = now == 0xFFFFFFFFu ? 0 : now;
  }
  if (commOwner == nullptr) return;
  CQKPtr<IComm> comm;
  ended.task->GetCommunication(comm.Put());
  std::vector<PeerListRecord> records;
  const PeerListAnswer list = ToPeerListAnswer(answer, &records);
  AddPeersFromResponse(&list, commOwner, comm.Get(), ended.fromServer);
}
