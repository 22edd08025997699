// A sample or data-unit buffer over owned bytes.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/wmf/comobject.h"
#include "platform/wmf/wmsdk.h"

namespace wmf {

class CNSSBuffer final : public INSSBuffer {
 public:
  // A buffer of `size` bytes (length = size), copied from `data` when given,
  // zero-filled otherwise. Null when `size` is above kMaxSampleSize or memory
  // runs out.
  static CNSSBuffer* Create(size_t size, const void* data = nullptr);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT GetLength(DWORD* length) override;
  HRESULT SetLength(DWORD length) override;
  HRESULT GetMaxLength(DWORD* length) override;
  HRESULT GetBuffer(BYTE** buffer) override;
  HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override;
  WMF_REFCOUNTED

 private:
  CNSSBuffer() = default;
  ~CNSSBuffer() = default;
  std::vector<BYTE> bytes_;
  DWORD length_ = 0;
  DWORD maxLength_ = 0;
};

// The bytes of any INSSBuffer as a pointer and a length; false when the
// buffer gives none.
bool BufferBytes(INSSBuffer* buffer, const BYTE** data, DWORD* length);

}  // namespace wmf
