/*
 * Copies a decoded answer into plain records; the caller's vector has to outlive the result and
 * stay unchanged while it is used.
 */
#include "stravon/session/phase/getpeersmessages.h"

#include <algorithm>

PeerListAnswer ToPeerListAnswer(const CGetPeersResponse& response, std::vector<PeerListRecord>* records) {
  records->clear();
  // Limits both the reservation and the copy, whatever number of records arrived; records beyond
  // the limit are dropped.
  const size_t count = std::min(response.Peers.Count(), kMaxPeerRecordsPerAnswer);
  records->reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const CPeerRecord& r = response.Peers[i];
    records->push_back(PeerListRecord{r.EndPoint.Get(), r.Kind.Get(), r.Mark.Get()});
  }
  return PeerListAnswer{response.Result.Get(), records->data(), records->size()};
}
