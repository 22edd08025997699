// The four answers to a peer's requests. Each reads the request of its code,
// checks that it belongs to this node's channel session and, when all goes
// well, sends the answer on the same connection. Any failure is returned and
// nothing is sent.
#pragma once

#include "shared/icomm.h"
#include "stravon/core/comm/icommunicationowner.h"

// Code 47: the outgoing connections of the using, free and re-activating
// lists, at most kMaxPeerRecordsPerAnswer of them.
HRESULT AnswerPeerList(ICommunicationOwner* owner, IComm* comm, IMessage* request);
// Code 62: what the sample manager holds; a window whose bitmap would not
// fit the wire is cut (see FitStatusToWire).
HRESULT AnswerSampleStatus(ICommunicationOwner* owner, IComm* comm, IMessage* request);
// Code 63: the asked headers in the asked order; a header that is not held
// fails the request. The answer ends before the first header that would
// take it past the largest message body.
HRESULT AnswerHeaders(ICommunicationOwner* owner, IComm* comm, IMessage* request);
// Code 64: the packages of each asked run, which must be held whole (else
// E_FAIL). The answer ends before the first package that would take it past
// the largest message body.
HRESULT AnswerPackages(ICommunicationOwner* owner, IComm* comm, IMessage* request);
