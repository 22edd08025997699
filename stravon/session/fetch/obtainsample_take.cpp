// CPhasePart_ObtainSample2: which unused connection the part takes next.
#include <algorithm>

#include "stravon/core/comm/accessrules.h"
#include "stravon/session/fetch/phasepart_obtainsample.h"

namespace {

// A connection whose direction cannot be read counts as not incoming, so it neither uses up the
// peers' share nor is passed over.
bool IsIncoming(IComm* comm) {
  int32_t direction = -1;
  return comm != nullptr && SUCCEEDED(comm->GetDirection(&direction)) && direction == COMM_DIRECTION_INCOMING;
}

}  // namespace

// A limit of 5 gives 2, and a limit of 1 still gives 1 because of the lower bound.
size_t IncomingFetchShare(uint32_t limit) { return std::max<size_t>(1, limit / 2); }

CQKPtr<IComm> CPhasePart_ObtainSample2::ChooseUnused(ICommunicationManager* manager, uint32_t limit) const {
  size_t incoming = 0;
  for (const Entry& e : m_entries)
    if (IsIncoming(e.comm.Get())) ++incoming;
  const bool incomingWelcome = incoming < IncomingFetchShare(limit);
  uint32_t count = 0;
  if (FAILED(manager->GetUnusedCount(&count))) return {};
  for (uint32_t i = 0; i < count; ++i) {
    CQKPtr<IComm> comm;
    // A slot that cannot be read ends the search instead of being skipped; the next tick starts
    // over.
    if (FAILED(manager->GetUnused(i, comm.Put())) || !comm) return {};
    if (incomingWelcome || !IsIncoming(comm.Get())) return comm;
  }
  return {};
}
