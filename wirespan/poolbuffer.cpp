/*
 * Keeps one heap block and its size for a pooled buffer; construction and reuse both get their
 * bytes through Allocate, and a block that is still big enough is handed out again as it is.
 */
#include "wirespan/poolbuffer.h"

#include <cstring>
#include <new>

CPoolBuffer::CPoolBuffer(uint32_t blockSize) : m_blockSize(blockSize) { Allocate(blockSize); }

HRESULT CPoolBuffer::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IBuffer2, IManaged>(this, iid, out);
}

HRESULT CPoolBuffer::GetData(uint8_t** data, uint32_t* size) {
  if (data != nullptr) *data = m_data.get();
  if (size != nullptr) *size = m_size;
  return S_OK;
}

HRESULT CPoolBuffer::Allocate(uint32_t size) {
  // The old block goes before the new one is requested, so its contents are lost and a failed
  // request leaves size 0.
  m_data.reset();
  m_size = 0;
  m_data.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!m_data) return E_FAIL;
  m_size = size;
  return S_OK;
}

HRESULT CPoolBuffer::CopyFrom(IBuffer2* src) {
  if (src == nullptr) return E_INVALIDARG;
  uint8_t* from = nullptr;
  uint32_t n = 0;
  src->GetData(&from, &n);
  if (m_size < n) return E_FAIL;
  if (n != 0 && from != m_data.get()) std::memcpy(m_data.get(), from, n);
  return S_OK;
}

HRESULT CPoolBuffer::OnReuse() {
  if (m_size < m_blockSize) Allocate(m_blockSize);
  return S_OK;
}
