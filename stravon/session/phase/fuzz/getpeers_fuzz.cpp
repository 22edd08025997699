// A peer-list answer (code 47) as a peer or server may send it: read into
// the answer record and turned into the records the access rules take.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stravon/session/phase/getpeersmessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CGetPeersResponse answer;
  if (!answer.ReadFrom(data, data + size)) return 0;
  std::vector<PeerListRecord> records;
  const PeerListAnswer list = ToPeerListAnswer(answer, &records);
  if (list.count > kMaxPeerRecordsPerAnswer) __builtin_trap();
  return 0;
}
