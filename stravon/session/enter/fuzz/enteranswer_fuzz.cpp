// A code-45 answer as a channel server may send it: read into the answer
// record, then the record's fields the kernel uses.
#include <cstddef>
#include <cstdint>

#include "stravon/session/enter/enterchannelmessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CEnterChannelResponse answer;
  if (!answer.ReadFrom(data, data + size)) return 0;
  const ChannelRecord record = answer.Record.Get();
  volatile uint32_t sink = ChannelRecordUInt32(record, CRO_BLOCK_SIZE) ^ ChannelRecordUInt32(record, CRO_WINDOW_SIZE) ^
                           ChannelRecordUInt32(record, CRO_RATE_NUMERATOR) ^
                           ChannelRecordUInt32(record, CRO_RATE_DENOMINATOR) ^ answer.Result.Get();
  (void)sink;
  return 0;
}
