/*
 * Appends little-endian values to a builder while keeping a stack of open records. BeginRecord
 * reserves the length field, the members follow, and EndRecord goes back to fill it in, so nested
 * records must be closed before their parent.
 */
#include "stravon/core/fields/msgwriter.h"

#include "stravon/core/fields/wirebytes.h"

bool CMsgWriter::BeginRecord() {
  if (m_builder == nullptr) return false;
  const uint32_t start = m_builder->GetSize();
  if (m_builder->Append(nullptr, 4) == nullptr) return false;
  // The sum is taken in 64 bits, so a 32-bit size that wrapped is not mistaken for growth by 4.
  if (m_builder->GetSize() != static_cast<uint64_t>(start) + 4) return false;
  m_open.push_back({start, start, 4});
  return true;
}

bool CMsgWriter::EndRecord() {
  if (m_open.empty() || m_builder == nullptr) return false;
  const OpenRecord rec = m_open.back();
  const uint32_t size = m_builder->GetSize();
  if (static_cast<uint64_t>(size) < static_cast<uint64_t>(rec.start) + 4) return false;
  uint8_t length[4];
  // A record holding one uint32 stores 8: its length field plus the value.
  msgwire::PutLE32(length, size - rec.start);
  if (m_builder->Write(rec.lengthOffset, length, rec.lengthSize) == nullptr) return false;
  // Popped only after the length is written, so a failed close leaves the record open.
  m_open.pop_back();
  return true;
}

bool CMsgWriter::Put(const void* data, uint32_t n) {
  if (m_builder == nullptr) return false;
  if (n == 0) return true;
  return m_builder->Append(data, n) != nullptr;
}

bool CMsgWriter::PutUInt16(uint16_t v) {
  uint8_t b[2];
  msgwire::PutLE16(b, v);
  return Put(b, 2);
}

bool CMsgWriter::PutUInt32(uint32_t v) {
  uint8_t b[4];
  msgwire::PutLE32(b, v);
  return Put(b, 4);
}

bool CMsgWriter::PutUInt64(uint64_t v) {
  uint8_t b[8];
  msgwire::PutLE64(b, v);
  return Put(b, 8);
}

bool CMsgWriter::PutCount(size_t count) {
  if (count > kMaxCount) return false;
  return PutUInt16(static_cast<uint16_t>(count));
}
