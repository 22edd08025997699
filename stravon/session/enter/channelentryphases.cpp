/*
 * Turns a phase kind into a new enter or leave phase and passes its reference to the caller
 * through Detach. *out is written after Create has succeeded, so a failure or an unknown kind
 * leaves it as it was.
 */
#include "stravon/session/enter/channelentryphases.h"

#include "stravon/session/enter/phase_enterchannel.h"
#include "stravon/session/enter/phase_leavechannel.h"

HRESULT CreateChannelEntryPhase(int32_t kind, IEnterChannelOwner* owner, IChannelPhaseOwner* phases, CPhase** out) {
  // phases must be given for the leave kind too, although that branch does not use it.
  if (owner == nullptr || phases == nullptr || out == nullptr) return E_POINTER;
  if (kind == CHANNEL_PHASE_ENTER) {
    CQKPtr<CPhase_EnterChannel> enter;
    const HRESULT hr = CPhase_EnterChannel::Create(owner, phases, &enter);
    if (FAILED(hr)) return hr;
    *out = enter.Detach();
    return S_OK;
  }
  if (kind == CHANNEL_PHASE_LEAVE) {
    CQKPtr<CPhase_LeaveChannel> leave;
    const HRESULT hr = CPhase_LeaveChannel::Create(owner, &leave);
    if (FAILED(hr)) return hr;
    *out = leave.Detach();
    return S_OK;
  }
  return E_INVALIDARG;
}
