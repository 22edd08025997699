/*
 * Forwards finishing and completion to the child list, so the composite is done only when its
 * children are gone.
 */
#include "stravon/session/phase/compositephase.h"

HRESULT CCompositePhase::OnFinish(bool, bool abandoned) { return m_list.FinishAll(!abandoned); }

HRESULT CCompositePhase::OnTick() {
  bool empty = false;
  const HRESULT hr = m_list.IsEmpty(&empty);
  if (FAILED(hr)) return hr;
  // A composite finished from outside is still ticked while children remain, so the flag prevents
  // a second finish.
  if (empty && !FinishedFlag()) FinishWith(true, false);
  return S_OK;
}

HRESULT CCompositePhase::IsDone(bool* out) { return m_list.IsEmpty(out); }
