/*
 * Range checks on the server's numbers, done in 64 bits so that no sum wraps.
 */
#include "stravon/session/enter/startcheck.h"

#include "shared/isampleexistence.h"

bool UsableChannelWindow(const ChannelRecord& record, uint32_t* window) {
  const uint64_t block = ChannelRecordUInt32(record, CRO_BLOCK_SIZE);
  const uint64_t size = ChannelRecordUInt32(record, CRO_WINDOW_SIZE);
  if (block == 0) return false;
  // A size of 100 with blocks of 8 gives 107 / 8 = 13 blocks, so 104.
  const uint64_t rounded = (size + block - 1) / block * block;
  if (rounded > ISampleExistence::kMaxWindowCount) return false;
  if (window != nullptr) *window = static_cast<uint32_t>(rounded);
  return true;
}

bool StartFitsWindow(const StreamStartBlock& block, uint32_t window) {
  // 0xFFFFFFF0 with a window of 15 passes; with 16 the sum needs a 33rd bit and fails.
  return uint64_t{block.firstSequence} + window <= 0xFFFFFFFFu;
}
