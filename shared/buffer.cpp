/*
 * Holds bytes in one std::string that two interfaces expose, one for reading and one for building.
 * The two Make functions create a pooled object and detach its reference to the caller. Growth may
 * move the bytes, so pointers from GetData, Append or Write last only until the next change.
 */
#include "shared/buffer.h"

#include <cstring>

#include "shared/pooled.h"

HRESULT CBuffer::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IBuffer, IBufferBuilder>(this, iid, out);
}

// Both views return the same bytes; writing goes through Append and Write.
const uint8_t* CBuffer::GetData() { return reinterpret_cast<const uint8_t*>(m_bytes.data()); }

uint32_t CBuffer::GetSize() { return static_cast<uint32_t>(m_bytes.size()); }

uint8_t* CBuffer::Append(const void* data, uint32_t size) {
  const size_t old = m_bytes.size();
  // Summed in 64 bits so that a large size cannot wrap past the limit where size_t is 32 bits.
  if (static_cast<uint64_t>(old) + size > kMaxSize) return nullptr;
  if (data != nullptr)
    m_bytes.append(static_cast<const char*>(data), size);
  else
    m_bytes.append(size, '\0');
  // data() is read after the append, which may have moved the bytes.
  return reinterpret_cast<uint8_t*>(m_bytes.data()) + old;
}

uint8_t* CBuffer::Write(uint32_t offset, const void* data, uint32_t size) {
  if (static_cast<uint64_t>(offset) + size > m_bytes.size()) return nullptr;
  uint8_t* at = reinterpret_cast<uint8_t*>(m_bytes.data()) + offset;
  // memmove because data may point into this same buffer.
  if (data != nullptr && size != 0) std::memmove(at, data, size);
  return at;
}

HRESULT CBuffer::Truncate(uint32_t size) {
  if (size > m_bytes.size()) return E_FAIL;
  m_bytes.resize(size);
  return S_OK;
}

HRESULT CBuffer::Reserve(uint32_t capacity) {
  if (capacity > kMaxSize) return E_INVALIDARG;
  m_bytes.reserve(capacity);
  return S_OK;
}

HRESULT MakeBuffer(const void* data, uint32_t size, IBuffer** out) {
  if (out == nullptr || (data == nullptr && size != 0) || size > CBuffer::kMaxSize) return E_INVALIDARG;
  CQKPtr<CBuffer> b = CreatePooled<CBuffer>();
  if (size != 0) b->Append(data, size);
  *out = static_cast<IBuffer*>(b.Detach());
  return S_OK;
}

HRESULT MakeBufferBuilder(IBufferBuilder** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<IBufferBuilder*>(CreatePooled<CBuffer>().Detach());
  return S_OK;
}
