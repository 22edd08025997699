#include "stravon/session/play/channellivingwatcher.h"

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "stravon/core/kernparameterblock.h"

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
  m_body = body;
  m_lastChangeTick = GetTickCount();
  return S_OK;
}

HRESULT CChannelLivingWatcher::Stop() {
  CQKPtr<IThreadBody> body;
  body.Swap(m_body);
  if (body) body->RemoveTimePiece(this);
  return S_OK;
}

void CChannelLivingWatcher::Refresh(uint32_t now) {
  if (m_fired || m_lastChangeTick == 0xFFFFFFFFu) return;
  if (!IsTimeElapsedAt(now, m_lastChangeTick, kRefreshSpanMs)) return;
  CQKPtr<ISampleManager> samples;
  if (m_core) m_core->GetSampleManager(samples.Put());
  if (!samples) return;
  uint32_t first = 0, last = 0, count = 0;
  if (FAILED(samples->GetPackageInfo(false, &first, &last, &count))) return;
  if (first != m_firstId || last != m_lastId || count != m_realCount) m_lastChangeTick = now;
  m_firstId = first;
  m_lastId = last;
  m_realCount = count;
}

bool CChannelLivingWatcher::Expired(uint32_t now) const {
  const uint32_t timeout = static_cast<uint32_t>(g_kernParameters.Timeout_ChannelLiving.Get());
  if (IsTimeElapsedAt(now, m_lastChangeTick, timeout)) return true;
  return m_core && m_core->RejectionMark.load() != 0;
}

void CChannelLivingWatcher::CleanUp() {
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
  if (!m_fired && Expired(now)) {
    m_fired = true;
    if (m_topPhase) m_topPhase->Finish(false);
  }
  if (m_fired) CleanUp();
  return S_OK;
}
