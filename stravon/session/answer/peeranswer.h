// Answering peers: the requests other nodes of the channel send this node on
// the connections its communication manager keeps (peer list 47, sample
// status 62, media headers 63, media packages 64) are answered from the
// play channel's communication manager and sample manager.
//
// OnPeerRequest is the request handler of the peer request sink. It runs on
// the I/O worker that received the request, without the kernel lock; it
// holds no lock of its own. A request that fails once taken gets no answer
// at all (the asking side times out); a code it does not know is left
// unhandled, and the transport then answers with status 2.
#pragma once

#include "shared/icomm.h"
#include "stravon/core/comm/icommunicationowner.h"

// handled := true and the answer's result for 47, 62, 63 and 64; a reply
// instead of a request: E_UNEXPECTED (not handled); any other code:
// handled := false, S_FALSE. E_POINTER for a missing argument.
HRESULT OnPeerRequest(ICommunicationOwner* owner, IComm* comm, IMessage* request, bool* handled);

// Makes OnPeerRequest the handler of every peer request sink (the kernel
// does this once when it starts); RemovePeerAnswering takes it away again.
void InstallPeerAnswering();
void RemovePeerAnswering();
