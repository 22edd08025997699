/*
 * Builds the child phases of the two composites through StartChannelPhase, which asks the owner
 * for a phase and attaches it. Attaching also starts the phase, so a child is already running when
 * AddChild lists it. The top phase holds one handshake use from its start until it finishes, and
 * the in-channel phase supplies the leave phase as its successor.
 */
#include "stravon/session/phase/channelphases.h"

#include "shared/pooled.h"

HRESULT StartChannelPhase(IChannelPhaseOwner* owner, int32_t kind, CPlayChannelCore* playChannel,
                          CQKPtr<CPhase>* out) {
  if (owner == nullptr || out == nullptr) return E_UNEXPECTED;
  CQKPtr<CPhase> phase;
  HRESULT hr = owner->CreatePhase(kind, phase.Put());
  if (FAILED(hr)) return hr;
  // An owner that reports success without delivering a phase is treated as a failure, so the
  // attach below has an object to work on.
  if (!phase) return E_UNEXPECTED;
  hr = phase->AttachPlayChannel(playChannel);
  if (FAILED(hr)) return hr;  // released here
  *out = phase;
  return S_OK;
}

HRESULT CPhase_PlayChannel::Create(IChannelPhaseOwner* owner, CQKPtr<CPhase_PlayChannel>* out) {
  if (owner == nullptr || out == nullptr) return E_POINTER;
  *out = CreatePooled<CPhase_PlayChannel>(owner);
  return S_OK;
}

HRESULT CPhase_PlayChannel::OnStart() {
  // The flag keeps a repeated start from taking a second use. If the enter phase then fails,
  // AttachContext finishes this phase as abandoned, and OnFinish gives the use back.
  if (!m_useTaken) {
    const HRESULT hr = m_owner->AddHandshakeUse();
    if (FAILED(hr)) return hr;
    m_useTaken = true;
  }
  CQKPtr<CPhase> enter;
  const HRESULT hr = StartChannelPhase(m_owner.Get(), CHANNEL_PHASE_ENTER, PlayChannelCore().Get(), &enter);
  if (FAILED(hr)) return hr;
  return AddChild(static_cast<IPhase*>(enter.Get()));
}

HRESULT CPhase_PlayChannel::OnFinish(bool success, bool abandoned) {
  // The children are finished while the handshake use is still held. Their result is the one
  // returned; a failed release only leaves the flag set.
  const HRESULT hr = CCompositePhase::OnFinish(success, abandoned);
  if (m_useTaken && SUCCEEDED(m_owner->ReleaseHandshakeUse())) m_useTaken = false;
  return hr;
}

HRESULT CPhase_InChannel::Create(IChannelPhaseOwner* owner, CQKPtr<CPhase_InChannel>* out) {
  if (owner == nullptr || out == nullptr) return E_POINTER;
  *out = CreatePooled<CPhase_InChannel>(owner);
  return S_OK;
}

HRESULT CPhase_InChannel::OnStart() {
  for (int32_t kind : {CHANNEL_PHASE_OBTAIN_SEED, CHANNEL_PHASE_OBTAIN_SAMPLE, CHANNEL_PHASE_SERVICE_REPORT}) {
    CQKPtr<CPhase> part;
    HRESULT hr = StartChannelPhase(m_owner.Get(), kind, PlayChannelCore().Get(), &part);
    // Parts started before the failure stay in the list, and AttachContext abandons them through
    // OnFinish.
    if (FAILED(hr)) return hr;
    hr = AddChild(static_cast<IPhase*>(part.Get()));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CPhase_InChannel::HasNext(bool* out) {
  if (out == nullptr) return E_POINTER;
  *out = true;
  return S_OK;
}

HRESULT CPhase_InChannel::MakeNext(IPhase** out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<CPhase> leave;
  // The successor is already started when this succeeds; Detach then passes its reference to the
  // caller.
  const HRESULT hr = StartChannelPhase(m_owner.Get(), CHANNEL_PHASE_LEAVE, PlayChannelCore().Get(), &leave);
  if (FAILED(hr)) return hr;
  *out = static_cast<IPhase*>(leave.Detach());
  return S_OK;
}
