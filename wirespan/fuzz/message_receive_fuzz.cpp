// Arbitrary byte streams through a message's receive path, in arbitrary
// chunk sizes, as a socket would feed it: message after message until the
// stream ends or a header is refused (which closes a connection).
//
// Input: [flags] [n] [n chunk sizes] [stream...]
//   flags bit 0: mend each header as it completes (header length, kind and
//                checksum) so the body path is reached;
//   flags bit 1: also cut the announced body length to the bytes left.
//   A chunk size of 0 takes the whole window; 1-199 that many bytes;
//   200-255 multiples of 4096.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shared/pooled.h"
#include "wirespan/message.h"
#include "wirespan/messageheader.h"
#include "wirespan/messagemanager.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

CMessageManager& Manager() {
  static CMessageManager* const manager = CreatePooled<CMessageManager>().Detach();
  return *manager;
}

void Mend(uint8_t* header, bool cutBody, size_t left) {
  using namespace msghdr;
  Put<uint16_t>(header, MSGHDR_AT(headerLength), static_cast<uint16_t>(MESSAGE_HEADER_SIZE));
  Put<uint8_t>(header, MSGHDR_AT(kind), static_cast<uint8_t>(Get<uint8_t>(header, MSGHDR_AT(kind)) & 2));
  if (cutBody) {
    const uint32_t body = BodyLength(header);
    Put<uint32_t>(header, MSGHDR_AT(bodyLength), static_cast<uint32_t>(body % (left + 1)));
  }
  Put<uint32_t>(header, MSGHDR_AT(checksum), ExpectedChecksum(header));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t nChunks = data[1] % 16;
  if (size < 2 + nChunks) return 0;
  const uint8_t* chunks = data + 2;
  const uint8_t* stream = data + 2 + nChunks;
  const size_t streamSize = size - 2 - nChunks;

  size_t at = 0, step = 0;
  while (at < streamSize) {
    CQKPtr<IMessage> m;
    Check(Manager().GetObject(IMessage::Iid(), m.PutVoid()) == S_OK);
    Check(m->GetTotalLength() == 0);
    bool refused = false;
    while (at < streamSize && !m->IsComplete()) {
      uint8_t* window = nullptr;
      uint32_t want = 0;
      if (FAILED(m->GetReceiveWindow(&window, &want))) {
        refused = true;
        break;
      }
      Check(want > 0 && window == m->GetRawData() + m->GetTotalLength());
      Check(uint64_t{m->GetTotalLength()} + want <= MESSAGE_MAX_SIZE);
      const uint8_t c = nChunks == 0 ? 0 : chunks[step++ % nChunks];
      size_t n = c == 0 ? want : (c < 200 ? c : size_t{c - 199u} * 4096);
      if (n > want) n = want;
      if (n > streamSize - at) n = streamSize - at;
      std::memcpy(window, stream + at, n);
      const uint32_t before = m->GetTotalLength();
      if ((flags & 1) != 0 && before < MESSAGE_HEADER_SIZE && before + n == MESSAGE_HEADER_SIZE)
        Mend(m->GetRawData(), (flags & 2) != 0, streamSize - at - n);
      if (FAILED(m->OnReceived(static_cast<uint32_t>(n)))) {
        Check(m->GetTotalLength() == before);  // a refusal counts nothing
        refused = true;
        break;
      }
      Check(m->GetTotalLength() == before + n);
      at += n;
    }
    if (refused) break;
    if (m->IsComplete()) {
      uint32_t body = 0;
      m->GetBodyLength(&body);
      CQKPtr<IBufferBuilder> view;
      Check(m->GetBufferBuilder(view.Put()) == S_OK);
      Check(view->GetSize() == body && body <= MESSAGE_MAX_BODY);
      Check(CheckReceivedHeader(m->GetRawData()) == S_OK);
      volatile uint8_t sink = 0;
      if (body != 0) sink = view->GetData()[body - 1];  // the whole body is readable
      (void)sink;
    }
  }
  return 0;
}
