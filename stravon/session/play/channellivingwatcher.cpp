/*
 * Watches a play channel from the thread body's slow tick and ends it once PlayEndCause names a
 * cause. Start registers the watcher and sets its clocks; each visit then refreshes what is known
 * of the sample window and judges it. The first nonzero cause is stored on the core as the
 * failure, and the top phase is abandoned. From then on visits only clean up, until the top phase
 * reports itself finished and the watcher leaves the tick.
 */
#include "stravon/session/play/channellivingwatcher.h"

#include <vector>

#include "platform/win32/tick.h"
#include "shared/playerrors.h"
#include "shared/pooled.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/session/fetch/startbehind.h"

namespace {
constexpr uint32_t kRefreshSpanMs = 1000;
}  // namespace

CQKPtr<CChannelLivingWatcher> CChannelLivingWatcher::Create(CPlayChannelCore* core, IPhase* topPhase) {
  return CreatePooled<CChannelLivingWatcher>(core, topPhase);
}

HRESULT CChannelLivingWatcher::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ITimePiece>(this, iid, out);
}

HRESULT CChannelLivingWatcher::Start() {
  if (!m_core) return E_UNEXPECTED;
  CQKPtr<CGlobalCore> global;
  m_core->GetGlobalCore(global.Put());
  CQKPtr<IThreadBody> body;
  if (global) global->GetContext(body.Put());
  if (!body) return E_UNEXPECTED;
  const HRESULT hr = body->AddTimePiece(this, TIMEPIECE_SLOW);
  if (FAILED(hr)) return hr;
  // Set only after AddTimePiece has succeeded, so a failed first start leaves Stop nothing to
  // remove.
  m_body = body;
  m_lastChangeTick = GetTickCount();
  m_newestChangeTick = m_lastChangeTick;
  return S_OK;
}

HRESULT CChannelLivingWatcher::Stop() {
  CQKPtr<IThreadBody> body;
  // Emptying m_body first makes a repeated Stop harmless, while the local reference holds the body
  // during the removal.
  body.Swap(m_body);
  if (body) body->RemoveTimePiece(this);
  return S_OK;
}

void CChannelLivingWatcher::Refresh(uint32_t now) {
  if (m_fired || m_lastChangeTick == 0xFFFFFFFFu) return;
  // Measured from the last change, not the last read: after a change the window is left alone for
  // a second, then read at each visit until it changes again.
  if (!IsTimeElapsedAt(now, m_lastChangeTick, kRefreshSpanMs)) return;
  CQKPtr<ISampleManager> samples;
  if (m_core) m_core->GetSampleManager(samples.Put());
  if (!samples) return;
  uint32_t first = 0, last = 0, count = 0;
  if (FAILED(samples->GetPackageInfo(false, &first, &last, &count))) return;
  // If the window goes from 10..20 to 11..20, this clock restarts but the newest-package clock
  // does not, since the last id is still 20.
  if (first != m_firstId || last != m_lastId || count != m_realCount) m_lastChangeTick = now;
  // A later newest id is a new package; the window emptied is none.
  if (count != 0 && last != m_lastId) m_newestChangeTick = now;
  m_firstId = first;
  m_lastId = last;
  m_realCount = count;
  if (count != 0) m_hadMedia = true;
}

bool CChannelLivingWatcher::StartStillBehind() const {
  CQKPtr<ISampleManager> samples;
  m_core->GetSampleManager(samples.Put());
  if (!samples || HoldsFromStart(samples.Get())) return false;
  std::vector<CQKPtr<ISampleExistence>> kept;
  if (m_core->GetPartyStatuses(&kept)) return false;  // a party still owes its first status
  // Raw pointers for the call below; kept holds the references and must outlive them.
  std::vector<ISampleExistence*> statuses;
  for (const CQKPtr<ISampleExistence>& status : kept) statuses.push_back(status.Get());
  return StartBehindParties(samples.Get(), statuses) != StartReach::kInReach;
}

uint32_t CChannelLivingWatcher::Expired(uint32_t now) {
  if (!m_core) return 0;
  PlayEndView view;
  view.now = now;
  view.livingTimeoutMs = static_cast<uint32_t>(g_kernParameters.Timeout_ChannelLiving.Get());
  view.lastChangeTick = m_lastChangeTick;
  view.rejected = m_core->RejectionMark.load() != 0;
  // The start rule is judged again now, over what the viewer holds and
  // the parties' statuses as they stand, not as they stood when the
  // sample part first saw the start out of reach.
  const uint32_t behind = m_core->StartBehindSince.load();
  // A living timeout of -1 becomes 0xFFFFFFFF and switches this rule off. The statuses are
  // gathered last, only once the mark is old enough.
  view.startBehind = view.livingTimeoutMs != 0xFFFFFFFFu && behind != 0xFFFFFFFFu &&
                     IsTimeElapsedAt(now, behind, kStartBehindMs) && StartStillBehind();
  view.inChannel = m_core->State.load() == PLAYCHANNEL_IN_CHANNEL;
  view.hadMedia = m_hadMedia;
  view.lastMediaTick = m_newestChangeTick;
  view.serverAnswerTick = m_core->ServerAnswerTick.load();
  view.askIntervalMs = static_cast<uint32_t>(g_kernParameters.Interval_GetSeed.Get());
  return PlayEndCause(view);
}

void CChannelLivingWatcher::CleanUp() {
  // Stays true without a top phase, and a failing IsFinished also counts as finished, so neither
  // can hold up the clean-up.
  bool finished = true;
  if (m_topPhase && FAILED(m_topPhase->IsFinished(&finished))) finished = true;
  if (!finished) return;
  m_topPhase = nullptr;
  if (m_core) {
    m_core->Stop();
    m_core->State = 0;
  }
  Stop();
}

int32_t CChannelLivingWatcher::OnTimePiece(uint32_t* hint) {
  if (hint != nullptr) *hint = 0;
  // Held for the visit: the clean-up lets the thread body's reference go.
  CQKPtr<CChannelLivingWatcher> self(this);
  const uint32_t now = GetTickCount();
  Refresh(now);
  const uint32_t cause = m_fired ? 0 : Expired(now);
  if (cause != 0) {
    m_fired = true;
    // m_core is not null here, because Expired returns 0 without one.
    m_core->SetFailure(cause);
    if (m_topPhase) m_topPhase->Finish(false);
  }
  if (m_fired) CleanUp();
  return S_OK;
}
