// IBuffer (a read-only block of bytes) and IBufferBuilder (its growable,
// writable view). The bytes may hold zeros; the size is a byte count.
#pragma once

#include "shared/qkunknown.h"

struct IBuffer : IQKUnknown {
  QK_INTERFACE(IBuffer)

  // Pointer to the first byte, valid until the buffer changes; never null.
  virtual const uint8_t* GetData() = 0;
  virtual uint32_t GetSize() = 0;

 protected:
  ~IBuffer() = default;
};

struct IBufferBuilder : IQKUnknown {
  QK_INTERFACE(IBufferBuilder)

  virtual const uint8_t* GetData() = 0;
  virtual uint32_t GetSize() = 0;
  // Copies `size` bytes to the end (zero bytes when `data` is null); returns
  // the first appended byte, or null when the buffer cannot grow that far.
  virtual uint8_t* Append(const void* data, uint32_t size) = 0;
  // Overwrites bytes in place; null (nothing written) when offset + size
  // exceeds the current size. Never grows the buffer.
  virtual uint8_t* Write(uint32_t offset, const void* data, uint32_t size) = 0;
  // E_FAIL when `size` exceeds the current size; else cuts to `size`.
  virtual HRESULT Truncate(uint32_t size) = 0;
  // Makes room for `capacity` bytes without changing the size.
  virtual HRESULT Reserve(uint32_t capacity) = 0;

 protected:
  ~IBufferBuilder() = default;
};
