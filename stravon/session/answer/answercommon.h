// Steps every answer to a peer shares: reading the request, checking its
// session, echoing its header and sending the reply.
#pragma once

#include <cstdint>

#include "shared/icomm.h"
#include "stravon/core/comm/icommunicationowner.h"
#include "stravon/core/net/msgheaders.h"

// The request read into `record`: E_UNEXPECTED for a reply or a message of
// another code, E_FAIL for a body that does not read.
HRESULT ReadPeerRequest(IMessage* request, uint16_t code, CMsgRequestHeader* record);

// S_OK when the request carries this node's channel session: the owner must
// offer IPeerAnswerOwner and have a channel core, and the request's session
// text (compared character by character) and number must equal the
// channel's. Otherwise E_UNEXPECTED.
HRESULT CheckPeerSession(ICommunicationOwner* owner, const CMsgRequestHeader& request);

// The answer's header from the request's: result 0, permission name,
// requester id, session text and number echoed.
void EchoRequestHeader(const CMsgRequestHeader& request, CMsgResponseHeader* answer);

// The bytes `answer` takes on the wire; 0 when it cannot be written.
uint64_t WrittenSize(const CMsgRecord& answer);

// Sends `answer` as the reply to `request` on `comm`, through the kernel's
// connecter (E_UNEXPECTED without one). A body that cannot be written (too
// long for a field or for a message) gives E_FAIL; a failing transport call
// is returned.
HRESULT SendPeerAnswer(IComm* comm, IMessage* request, const CMsgRecord& answer);
