// Sample requests and answers as a peer may send them: codes 62, 63 and 64.
// The first byte picks the record;
// the rest is the body. A record that reads writes out to bytes that read
// back to the same record; a status record that reads is turned into an
// existence, which never spans more than the widest window, and written
// back out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/buffer.h"
#include "shared/pooled.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatus.h"
#include "tessory/tessory.h"

namespace {

std::vector<uint8_t> Write(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  if (FAILED(MakeBufferBuilder(b.Put())) || !record.WriteTo(b.Get())) return {};
  return std::vector<uint8_t>(b->GetData(), b->GetData() + b->GetSize());
}

template <class Record>
bool RoundTrip(const uint8_t* data, size_t size, Record* record) {
  if (!record->ReadFrom(data, data + size)) return false;
  const std::vector<uint8_t> once = Write(*record);
  if (once.empty()) return true;  // too long to write: a count past 65535
  Record again;
  if (!again.ReadFrom(once.data(), once.size())) abort();
  if (Write(again) != once) abort();
  return true;
}

void CheckStatus(const uint8_t* data, size_t size) {
  CGetSampleStatusResponse answer;
  if (!RoundTrip(data, size, &answer)) return;
  static ITessory* tessory = CQKPtr<ITessory>(CreatePooled<CTessory>()).Detach();
  CQKPtr<ISampleExistence> existence;
  if (FAILED(DecodeStatusResponse(tessory, answer.Status, existence.Put()))) {
    if (existence) abort();
    return;
  }
  IdRange window{};
  if (FAILED(existence->GetWindow(&window)) || window.count > ISampleExistence::kMaxWindowCount) abort();
  CSampleStatusRecord record;
  if (FAILED(WriteSampleStatus(existence.Get(), &record))) abort();
  CQKPtr<ISampleExistence> back;
  if (FAILED(DecodeStatusResponse(tessory, record, back.Put()))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 6) {
    case 0:
      CheckStatus(body, n);
      break;
    case 1: {
      CGetSampleStatusRequest request;
      RoundTrip(body, n, &request);
      break;
    }
    case 2: {
      CGetHeadersResponse answer;
      RoundTrip(body, n, &answer);
      break;
    }
    case 3: {
      CGetPackagesResponse answer;
      RoundTrip(body, n, &answer);
      break;
    }
    case 4: {
      CGetHeadersRequest request;
      RoundTrip(body, n, &request);
      break;
    }
    default: {
      CGetPackagesRequest request;
      RoundTrip(body, n, &request);
      break;
    }
  }
  return 0;
}
