/*
 * Turns two HRESULT rule calls into plain booleans, where a failed call and a negative answer both
 * give false.
 */
#include "stravon/session/phase/seedrules.h"

#include "stravon/core/comm/tuningrules.h"

bool ManagerWantsMorePeers(ICommunicationOwner* owner) {
  bool needMore = false;
  return SUCCEEDED(ForwardToCommunicationManager(owner, &needMore)) && needMore;
}

bool BufferWantsServerSeeds(ICommunicationOwner* owner) {
  bool ask = false;
  return SUCCEEDED(ShouldGetSeedFromServer(owner, &ask)) && ask;
}
