// CBuffer: a pooled block of bytes with a read view (IBuffer) and a builder
// view (IBufferBuilder) sharing one count and one byte string.
#pragma once

#include <string>

#include "shared/ibuffer.h"
#include "shared/qkptr.h"

class CBuffer : public IBuffer, public IBufferBuilder {
 public:
  QK_CLASS(CBuffer)
  QK_COUNTED_ACROSS_INTERFACES

  // The largest buffer this class holds; Append beyond it returns null.
  static constexpr uint32_t kMaxSize = 0x7FFFFFFFu;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  const uint8_t* GetData() override;
  uint32_t GetSize() override;
  uint8_t* Append(const void* data, uint32_t size) override;
  uint8_t* Write(uint32_t offset, const void* data, uint32_t size) override;
  HRESULT Truncate(uint32_t size) override;
  HRESULT Reserve(uint32_t capacity) override;

 private:
  std::string m_bytes;
};

// A new CBuffer holding a copy of `size` bytes (count 1, owned by the caller).
HRESULT MakeBuffer(const void* data, uint32_t size, IBuffer** out);
// The same, handing out the builder view.
HRESULT MakeBufferBuilder(IBufferBuilder** out);
