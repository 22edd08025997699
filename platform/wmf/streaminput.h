// The media library's input over a COM stream: reads go to IStream::Read,
// which may wait there for the bytes to arrive. The stream's data ending (no
// bytes, or a failed read) is the end of input until ClearEnd lets reading
// try again. There is no seeking: the input is read forward once.
#pragma once

#include <memory>

#include "platform/com/comptr.h"
#include "platform/com/objidl.h"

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

 private:
  CStreamInput() = default;
  static int ReadPacket(void* opaque, uint8_t* buffer, int size);

  CComPtr<IStream> stream_;
  AVIOContext* context_ = nullptr;
};

}  // namespace wmf
