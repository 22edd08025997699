/*
 * Copies caller bytes and text into the owning strings, turning a null pointer into an empty value
 * before the standard library sees it.
 */
#include "stravon/core/fields/msgvalues.h"

#include <cwchar>

void CMsgStringValue::Assign(const void* data, size_t n) {
  if (data == nullptr)
    m_bytes.clear();
  else
    m_bytes.assign(static_cast<const char*>(data), n);
}

void CMsgStringValue::SetLength(size_t n, uint8_t fill) { m_bytes.resize(n, static_cast<char>(fill)); }

void CMsgWStringValue::Assign(const wchar_t* text, size_t n) {
  if (text == nullptr)
    m_text.clear();
  else
    m_text.assign(text, n);
}

// The terminator sets the length, so unlike Assign this stops at an inner NUL.
void CMsgWStringValue::SetText(const wchar_t* text) {
  if (text == nullptr)
    m_text.clear();
  else
    m_text.assign(text);
}
