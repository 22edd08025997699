/*
 * Walks a byte range with one cursor; a typed read that does not fit fails and leaves the cursor
 * where it was. Open records form a stack of end offsets, and the innermost, capped by the buffer
 * size, limits the reads. Each successful BeginRecord needs its EndRecord, which skips whatever
 * was left unread.
 */
#include "stravon/core/fields/msgreader.h"

#include <algorithm>

#include "stravon/core/fields/wirebytes.h"

CMsgReader::CMsgReader(const uint8_t* start, const uint8_t* end)
    : m_start(start), m_size(start != nullptr && end > start ? static_cast<uint64_t>(end - start) : 0) {}

uint64_t CMsgReader::Limit() const { return m_ends.empty() ? m_size : std::min(m_ends.back(), m_size); }

uint64_t CMsgReader::Remaining() const {
  const uint64_t limit = Limit();
  return m_pos < limit ? limit - m_pos : 0;
}

const uint8_t* CMsgReader::Take(uint64_t n) {
  if (n > Remaining()) return nullptr;
  const uint8_t* at = m_start + m_pos;
  m_pos += n;
  return at;
}

bool CMsgReader::BeginRecord() {
  if (m_ends.size() >= kMaxDepth) return false;
  const uint64_t at = m_pos;
  uint32_t length = 0;
  if (!TakeUInt32(&length)) return false;
  if (length < 4) {
    m_pos = at;
    return false;
  }
  // The length counts its own four bytes: a record at 10 with length 12 ends at 22, leaving 8 for
  // its members.
  m_ends.push_back(at + length);
  return true;
}

bool CMsgReader::EndRecord() {
  if (m_ends.empty()) return false;
  const uint64_t end = m_ends.back();
  if (m_pos < end) {
    // Nothing is skipped past the buffer; on this failure the record stays open.
    if (end > m_size) return false;
    m_pos = end;
  }
  m_ends.pop_back();
  return true;
}

bool CMsgReader::HasMore() const { return !m_ends.empty() && m_pos < m_ends.back(); }

bool CMsgReader::TakeUInt8(uint8_t* v) {
  const uint8_t* p = Take(1);
  if (p == nullptr) return false;
  *v = *p;
  return true;
}

bool CMsgReader::TakeUInt16(uint16_t* v) {
  const uint8_t* p = Take(2);
  if (p == nullptr) return false;
  *v = msgwire::GetLE16(p);
  return true;
}

bool CMsgReader::TakeUInt32(uint32_t* v) {
  const uint8_t* p = Take(4);
  if (p == nullptr) return false;
  *v = msgwire::GetLE32(p);
  return true;
}

bool CMsgReader::TakeUInt64(uint64_t* v) {
  const uint8_t* p = Take(8);
  if (p == nullptr) return false;
  *v = msgwire::GetLE64(p);
  return true;
}
