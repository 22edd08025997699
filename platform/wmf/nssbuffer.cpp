/*
 * Owns the bytes of one sample and keeps two lengths: the size fixed at creation and the part now
 * in use. The storage is not resized after Create, so a pointer handed out stays good while the
 * object lives.
 */
#include "platform/wmf/nssbuffer.h"

#include <cstring>

namespace wmf {

CNSSBuffer* CNSSBuffer::Create(size_t size, const void* data) {
  if (size > kMaxSampleSize) return nullptr;
  CNSSBuffer* buffer = new (std::nothrow) CNSSBuffer();
  if (buffer == nullptr) return nullptr;
  try {
    // An empty buffer still gets one byte, so its data pointer is not null, though both lengths
    // stay 0.
    buffer->bytes_.resize(size == 0 ? 1 : size);
  } catch (const std::bad_alloc&) {
    delete buffer;
    return nullptr;
  }
  if (data != nullptr && size > 0) std::memcpy(buffer->bytes_.data(), data, size);
  buffer->length_ = static_cast<DWORD>(size);
  buffer->maxLength_ = static_cast<DWORD>(size);
  return buffer;
}

HRESULT CNSSBuffer::QueryInterface(REFIID iid, void** object) {
  return QueryFromTable(iid, object, {{&IID_INSSBuffer, this}});
}

HRESULT CNSSBuffer::GetLength(DWORD* length) {
  if (length == nullptr) return E_POINTER;
  *length = length_;
  return S_OK;
}

HRESULT CNSSBuffer::SetLength(DWORD length) {
  // Made with 100 bytes, a buffer may go down to 40 and back to 100, but 101 is refused.
  if (length > maxLength_) return E_INVALIDARG;
  length_ = length;
  return S_OK;
}

HRESULT CNSSBuffer::GetMaxLength(DWORD* length) {
  if (length == nullptr) return E_POINTER;
  *length = maxLength_;
  return S_OK;
}

HRESULT CNSSBuffer::GetBuffer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = bytes_.data();
  return S_OK;
}

HRESULT CNSSBuffer::GetBufferAndLength(BYTE** buffer, DWORD* length) {
  if (buffer == nullptr || length == nullptr) return E_POINTER;
  *buffer = bytes_.data();
  *length = length_;
  return S_OK;
}

bool BufferBytes(INSSBuffer* buffer, const BYTE** data, DWORD* length) {
  if (buffer == nullptr) return false;
  BYTE* bytes = nullptr;
  DWORD size = 0;
  if (FAILED(buffer->GetBufferAndLength(&bytes, &size))) return false;
  // Null with length 0 is accepted as an empty buffer. On false the outputs are not written.
  if (bytes == nullptr && size != 0) return false;
  *data = bytes;
  *length = size;
  return true;
}

}  // namespace wmf
