// Answers from servers as the kernel reads them: the handshake answers
// (21, 41), the dirty-ID answers (22, 42) and the service report's answer
// (48). The first byte picks the record; the rest is the body. A record that
// reads must copy whole and write back the same bytes as its copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shared/buffer.h"
#include "stravon/core/heartbeat/servicereport.h"
#include "stravon/core/session/sessionmessages.h"

namespace {

std::vector<uint8_t> Write(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  if (FAILED(MakeBufferBuilder(b.Put())) || !record.WriteTo(b.Get())) return {};
  return std::vector<uint8_t>(b->GetData(), b->GetData() + b->GetSize());
}

template <class Record>
void Check(const uint8_t* data, size_t size) {
  Record record;
  if (!record.ReadFrom(data, data + size)) return;
  Record copy;
  if (!CopyMessageRecord(record, &copy)) abort();
  if (Write(record) != Write(copy)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 6) {
    case 0:
      Check<CStationHandshakeResponse>(body, n);
      break;
    case 1:
      Check<CChannelHandshakeResponse>(body, n);
      break;
    case 2:
      Check<CStationQueryDirtyIdsResponse>(body, n);
      break;
    case 3:
      Check<CChannelQueryDirtyIdsResponse>(body, n);
      break;
    case 4:
      Check<CServiceReportResponse>(body, n);
      break;
    default:
      Check<CServiceReportRequest>(body, n);
      break;
  }
  return 0;
}
