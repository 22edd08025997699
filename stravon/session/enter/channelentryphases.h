// The play channel's hook for the phases that enter and leave its channel:
// IChannelPhaseOwner::CreatePhase hands CHANNEL_PHASE_ENTER and
// CHANNEL_PHASE_LEAVE here.
#pragma once

#include <cstdint>

#include "stravon/session/enter/ienterchannelowner.h"
#include "stravon/session/phase/ichannelphaseowner.h"
#include "stravon/session/phase/phase.h"

// A new, unattached enter or leave phase (reference for the caller).
// E_INVALIDARG for any other kind; E_POINTER for null arguments.
HRESULT CreateChannelEntryPhase(int32_t kind, IEnterChannelOwner* owner, IChannelPhaseOwner* phases, CPhase** out);
