// The media library's input over a COM stream: reads go to IStream::Read,
// which may wait there for the bytes to arrive. The stream's data ending (no
// bytes, or a failed read) is the end of input until ClearEnd lets reading
// try again. There is no seeking: the input is read forward once. The bytes
// pass a packet gate: whole data packets only, the malformed ones dropped.
#pragma once

#include <memory>

#include "platform/com/comptr.h"
#include "platform/com/objidl.h"
#include "platform/wmf/packetgate.h"

struct AVIOContext;

namespace wmf {

class CStreamInput {
 public:
  // Null when memory runs out. Holds a reference to `stream`.
  static std::unique_ptr<CStreamInput> Create(IStream* stream);
  ~CStreamInput();
  CStreamInput(const CStreamInput&) = delete;
  CStreamInput& operator=(const CStreamInput&) = delete;

  AVIOContext* Context() const { return context_; }
  // Lets the next read ask the stream again after the end was met.
  void ClearEnd();
  // Data packets dropped as malformed so far.
  uint64_t DroppedPackets() const { return gate_ ? gate_->DroppedPackets() : 0; }

 private:
  CStreamInput() = default;
  static int ReadPacket(void* opaque, uint8_t* buffer, int size);
  int ReadStream(uint8_t* buffer, int size);

  CComPtr<IStream> stream_;
  AVIOContext* context_ = nullptr;
  std::unique_ptr<CPacketGate> gate_;
};

}  // namespace wmf
