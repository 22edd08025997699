#include "stravon/core/fields/msgfields.h"

#include <string>

#include "platform/win32/text.h"

bool CMsgFieldString::Read(CMsgReader& reader) {
  uint16_t count = 0;
  if (!reader.TakeUInt16(&count)) return false;
  const uint8_t* p = reader.Take(count);
  if (p == nullptr) return false;
  m_value.Assign(p, count);
  return true;
}

bool CMsgFieldString::Write(CMsgWriter& writer) const {
  const size_t n = m_value.Size();
  if (!writer.PutCount(n)) return false;
  return writer.Put(m_value.Data(), static_cast<uint32_t>(n));
}

bool CMsgFieldWString::Read(CMsgReader& reader) {
  uint16_t units = 0;
  if (!reader.TakeUInt16(&units)) return false;
  const uint8_t* p = reader.Take(2ull * units);
  if (p == nullptr) return false;
  m_value.SetText(platform::Utf16LEToWide(p, 2u * units));
  return true;
}

// The text is encoded first and the UTF-16 units counted after, so a
// character outside the basic plane counts as the two units it travels as.
bool CMsgFieldWString::Write(CMsgWriter& writer) const {
  const std::string bytes = platform::WideToUtf16LE(m_value.View());
  if (!writer.PutCount(bytes.size() / 2)) return false;
  return writer.Put(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
