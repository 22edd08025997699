// IBuffer2: a large fixed block of bytes, as the size-class allocator hands
// them to messages that outgrow their own storage.
#pragma once

#include "shared/qkunknown.h"

struct IBuffer2 : IQKUnknown {
  QK_INTERFACE(IBuffer2)

  // Either output may be omitted. A block without bytes gives null and 0.
  virtual HRESULT GetData(uint8_t** data, uint32_t* size) = 0;
  // Takes `size` fresh bytes from the heap in place of the old ones; E_FAIL
  // (no bytes, size 0) when the heap refuses.
  virtual HRESULT Allocate(uint32_t size) = 0;
  // Copies all of src's bytes to the start of this block; E_FAIL when this
  // block is smaller.
  virtual HRESULT CopyFrom(IBuffer2* src) = 0;
  // Reserved; they do nothing.
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT Reserved3(uint32_t a, uint32_t b) = 0;

 protected:
  ~IBuffer2() = default;
};
