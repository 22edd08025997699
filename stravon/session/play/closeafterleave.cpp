/*
 * Keeps a play-channel core open until its phase tree has finished, then closes it and lets the
 * channel's held-back close go ahead. The constructor takes the hold, each visit polls the tree,
 * and Finish gives everything up. The destructor closes and releases for a piece Finish never
 * reached.
 */
#include "stravon/session/play/closeafterleave.h"

#include "platform/win32/tick.h"
#include "shared/pooled.h"

bool CCloseAfterLeave::Ended(IPhase* topPhase) {
  if (topPhase == nullptr) return true;
  bool finished = true;
  // A tree that cannot report its state counts as ended, so the core does not wait on it.
  if (FAILED(topPhase->IsFinished(&finished))) return true;
  return finished;
}

void CCloseAfterLeave::CloseWhenEnded(IThreadBody* body, CPlayChannelCore* core, IPhase* topPhase) {
  if (core == nullptr) return;
  if (body == nullptr || Ended(topPhase)) {
    core->Close();
    return;
  }
  CQKPtr<CCloseAfterLeave> piece = CreatePooled<CCloseAfterLeave>(body, core, topPhase, GetTickCount());
  if (FAILED(body->AddTimePiece(piece.Get(), TIMEPIECE_SLOW))) piece->Finish();
}

CCloseAfterLeave::CCloseAfterLeave(IThreadBody* body, CPlayChannelCore* core, IPhase* topPhase, uint32_t start)
    : m_body(body), m_core(core), m_topPhase(topPhase), m_start(start) {
  core->GetChannelCore(m_channel.Put());
  if (m_channel) m_channel->HoldClose();
}

CCloseAfterLeave::~CCloseAfterLeave() {
  if (m_core) m_core->Close();
  if (m_channel) m_channel->ReleaseCloseHold();
}

HRESULT CCloseAfterLeave::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ITimePiece>(this, iid, out);
}

// Swapping the members into locals empties them first, so a second call or the destructor finds
// nothing left to close or release.
void CCloseAfterLeave::Finish() {
  CQKPtr<CPlayChannelCore> core;
  core.Swap(m_core);
  CQKPtr<CChannelCore> channel;
  channel.Swap(m_channel);
  m_topPhase = nullptr;
  if (core) core->Close();
  if (channel) channel->ReleaseCloseHold();
  CQKPtr<IThreadBody> body;
  body.Swap(m_body);
  if (body) body->RemoveTimePiece(this);
}

int32_t CCloseAfterLeave::OnTimePiece(uint32_t* hint) {
  if (hint != nullptr) *hint = 0;
  // Held for the visit: leaving the tick lets the thread body's reference go.
  CQKPtr<CCloseAfterLeave> self(this);
  if (Ended(m_topPhase.Get()) || IsTimeElapsed(m_start, kBoundMs)) Finish();
  return S_OK;
}
