/*
 * Runs the life of a phase: attaching walks from the play-channel core to the channel core and the
 * global core, registers with the thread body and calls OnStart. Each tick then runs OnTick until
 * the phase is finished and IsDone agrees. FinishWith is the single place where an outcome is
 * recorded, and a successor can be asked for only after that.
 */
#include "stravon/session/phase/phase.h"

HRESULT CPhase::QueryInterface(const QKIID& iid, void** out) { return QkQueryInterface<IPhase>(this, iid, out); }

// This default makes attachment fail, so a phase class has to supply its own OnStart to run at
// all.
HRESULT CPhase::OnStart() { return E_FAIL; }

HRESULT CPhase::OnFinish(bool, bool) { return S_FALSE; }

HRESULT CPhase::OnTick() { return E_ABORT; }

HRESULT CPhase::IsDone(bool* out) {
  if (out == nullptr) return E_POINTER;
  *out = true;
  return S_OK;
}

HRESULT CPhase::HasNext(bool* out) {
  if (out == nullptr) return E_POINTER;
  *out = false;
  return S_FALSE;
}

HRESULT CPhase::MakeNext(IPhase**) { return E_UNEXPECTED; }

HRESULT CPhase::FinishWith(bool success, bool abandoned) {
  if (m_finished) return E_UNEXPECTED;
  // The hook runs before the flags change, so it still sees FinishedFlag() as false.
  const HRESULT hr = OnFinish(success, abandoned);
  m_abandoned = abandoned;
  // A failing hook does not stop the phase from finishing; it only turns success into failure, and
  // the call still returns S_OK.
  m_success = FAILED(hr) ? false : success;
  m_finished = true;
  return S_OK;
}

HRESULT CPhase::Finish(bool ok) { return FinishWith(ok, !ok); }

HRESULT CPhase::IsFinished(bool* out) {
  if (out == nullptr) return E_POINTER;
  if (!m_finished) {
    *out = false;
    return S_OK;
  }
  // The flag alone is not enough: a finished composite with children left answers false here, so
  // it goes on being ticked and has no successor yet.
  return IsDone(out);
}

HRESULT CPhase::HasNextPhase(bool* out) {
  if (out == nullptr) return E_POINTER;
  bool finished = false;
  const HRESULT hr = IsFinished(&finished);
  if (FAILED(hr)) return hr;
  if (!finished) return E_UNEXPECTED;
  if (m_abandoned) {
    *out = false;
    return S_FALSE;
  }
  return HasNext(out);
}

HRESULT CPhase::CreateNextPhase(IPhase** out) {
  if (out == nullptr) return E_POINTER;
  bool finished = false;
  const HRESULT hr = IsFinished(&finished);
  if (FAILED(hr)) return hr;
  if (!finished || m_abandoned) return E_UNEXPECTED;
  return MakeNext(out);
}

int32_t CPhase::OnTimePiece(uint32_t* hint) {
  if (hint != nullptr) *hint = 0;
  bool finished = false;
  if (FAILED(IsFinished(&finished)) || finished) return E_UNEXPECTED;
  // OnTick may have finished the phase itself before failing, and that outcome is kept. A phase
  // ended here is not abandoned, so HasNext may still name a successor.
  if (FAILED(OnTick()) && !m_finished) FinishWith(false, false);
  return S_OK;
}

HRESULT CPhase::AttachContext(CGlobalCore* globalCore) {
  if (globalCore == nullptr) return E_UNEXPECTED;
  CQKPtr<IThreadBody> body;
  HRESULT hr = globalCore->GetContext(body.Put());
  if (FAILED(hr)) return hr;
  if (!body) return E_UNEXPECTED;
  m_globalCore = CQKPtr<CGlobalCore>(globalCore);
  hr = body->AddTimePiece(static_cast<ITimePiece*>(this), TIMEPIECE_EVERY_TICK);
  if (FAILED(hr)) return hr;
  // The flags start out true, so an unattached phase counts as finished. They are cleared before
  // OnStart, as otherwise the FinishWith below would return E_UNEXPECTED without calling OnFinish.
  m_finished = false;
  m_abandoned = false;
  hr = OnStart();
  if (FAILED(hr)) {
    // A phase that could not start would otherwise be ticked until it
    // finished, which some never do: it ends here, without successor, and
    // lets whatever it started go.
    FinishWith(false, true);
    body->RemoveTimePiece(static_cast<ITimePiece*>(this));
    return hr;
  }
  return S_OK;
}

HRESULT CPhase::AttachChannel(CChannelCore* channelCore) {
  if (channelCore == nullptr) return E_UNEXPECTED;
  m_channelCore = CQKPtr<CChannelCore>(channelCore);
  CQKPtr<CGlobalCore> global;
  const HRESULT hr = channelCore->GetContext(global.Put());
  if (FAILED(hr)) return hr;
  return AttachContext(global.Get());
}

HRESULT CPhase::AttachPlayChannel(CPlayChannelCore* playChannelCore) {
  if (playChannelCore == nullptr) return E_UNEXPECTED;
  // Stored before the lower attach steps because OnStart runs at the end of them and may use this
  // core to create child phases.
  m_playChannelCore = CQKPtr<CPlayChannelCore>(playChannelCore);
  CQKPtr<CChannelCore> channel;
  const HRESULT hr = playChannelCore->GetChannelCore(channel.Put());
  if (FAILED(hr)) return hr;
  return AttachChannel(channel.Get());
}
