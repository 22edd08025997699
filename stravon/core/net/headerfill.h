// Filling a request header from the entity cores that ask, and checking an
// answer's header before its body is used.
#pragma once

#include "stravon/core/net/coreidentity.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/core/net/msgheaders.h"
#include "stravon/core/net/playchannelcore.h"

// RequesterId from `requester`; permission data and session values from
// `holder`. E_UNEXPECTED when an argument is missing; a failing call of the
// permission data returns its code and leaves the header unchanged.
HRESULT FillRequestHeader(CMsgRequestHeader* request, const CCoreIdentity* requester, const CEntityCore* holder);

// The play-channel core asks under its channel core's permission and
// session. E_UNEXPECTED when the play-channel core is missing or has no
// channel core.
HRESULT FillRequestHeaderFromEntity(CMsgRequestHeader* request, const CPlayChannelCore* playChannel);

// S_OK for an answer meant for this requester and holder:
//   E_UNEXPECTED  an argument is missing
//   E_FAIL        Result is not 0
//   E_ABORT       a permission name echo that differs from the holder's
//                 permission name (checked only when the holder has one), a
//                 requester echo differing in any byte, or (with
//                 checkSession) a session text or number echo that differs
HRESULT ValidateResponseHeader(const CMsgResponseHeader* response, const CCoreIdentity* requester,
                               const CEntityCore* holder, bool checkSession);
