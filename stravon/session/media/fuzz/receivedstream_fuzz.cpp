// Received headers and packages as peers could send them, through the
// received stream: the first two bytes give the header payload's size, the
// rest is cut into packages by a one-byte length before each. Reads and
// seeks never ask for more than the stream holds, so nothing waits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/buffer.h"
#include "shared/qkptr.h"
#include "stravon/session/media/receivedstream.h"

namespace {
CQKPtr<IBuffer> Buf(const uint8_t* data, size_t size) {
  IBuffer* b = nullptr;
  MakeBuffer(data, static_cast<uint32_t>(size), &b);
  return CQKPtr<IBuffer>::Adopt(b);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t headerSize = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
  data += 2;
  size -= 2;
  if (headerSize > size) headerSize = size;
  CReceivedStream* stream = CReceivedStream::Create();
  ChannelRecord record{};
  record.block[4] = 1;  // a small window
  if (stream->SetHeader(nullptr, &record, Buf(data, headerSize).Get()) == S_OK) {
    uint64_t held = headerSize;
    size_t at = headerSize;
    uint32_t id = 1;
    // Fewer packages than the stream keeps, so none is dropped unread.
    while (at < size && id < 1000) {
      size_t n = data[at++];
      if (n > size - at) n = size - at;
      if (n == 0) n = 1;
      if (at + n > size) break;
      if (stream->AppendPackage(id, Buf(data + at, n).Get()) == S_OK) held += n;
      id += 1 + (data[at] & 1);
      at += n;
    }
    bool ready = false;
    stream->IsReady(&ready);
    STATSTG st;
    stream->Stat(&st, STATFLAG_NONAME);
    if (stream->PackageCount() > 0) {
      // Read everything in uneven steps, then seek back into the header and
      // read a little again.
      std::vector<uint8_t> buffer(977);
      uint64_t left = held;
      while (left > 0) {
        const ULONG want = static_cast<ULONG>(left < buffer.size() ? left : buffer.size());
        ULONG got = 0;
        if (stream->Read(buffer.data(), want, &got) != S_OK || got != want) __builtin_trap();
        left -= got;
      }
      LARGE_INTEGER move;
      move.QuadPart = static_cast<int64_t>(headerSize / 2);
      ULARGE_INTEGER reached;
      stream->Seek(move, STREAM_SEEK_SET, &reached);
      if (reached.QuadPart != headerSize / 2) __builtin_trap();
      ULONG got = 0;
      if (headerSize / 2 > 0) stream->Read(buffer.data(), 1, &got);
    }
  }
  stream->Release();
  return 0;
}
