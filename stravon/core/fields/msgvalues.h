// Values of the variable-length members: narrow strings, wide strings and
// arrays of fixed-size elements.
//
// A value always owns its data: assigning from a pointer and count copies at
// once, and a value read from a message is copied out of the received bytes.
// Borrowing and Detach are therefore no-ops kept for the member interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "shared/endpoint.h"

class CMsgStringValue {
 public:
  // Copies n bytes (nothing when data is null).
  void Assign(const void* data, size_t n);
  // Cuts to n bytes, or extends to n with `fill`.
  void SetLength(size_t n, uint8_t fill = 0);
  void Clear() { m_bytes.clear(); }

  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(m_bytes.data()); }
  size_t Size() const { return m_bytes.size(); }
  std::string_view View() const { return m_bytes; }

  void SetBorrowing(bool) {}
  void Detach() {}

  bool operator==(const CMsgStringValue& o) const { return m_bytes == o.m_bytes; }

 private:
  std::string m_bytes;
};

class CMsgWStringValue {
 public:
  // Copies n characters (nothing when text is null).
  void Assign(const wchar_t* text, size_t n);
  // Copies a NUL-terminated text; null gives the empty text.
  void SetText(const wchar_t* text);
  void SetText(std::wstring_view text) { m_text.assign(text); }
  void Clear() { m_text.clear(); }

  // NUL-terminated, never null; valid until the value changes.
  const wchar_t* GetText() const { return m_text.c_str(); }
  size_t Length() const { return m_text.size(); }
  std::wstring_view View() const { return m_text; }

  void SetBorrowing(bool) {}
  void Detach() {}

  bool operator==(const CMsgWStringValue& o) const { return m_text == o.m_text; }

 private:
  std::wstring m_text;
};

template <class T>
class CMsgArrayValue {
 public:
  void Assign(const T* items, size_t n) {
    m_items.clear();
    if (items != nullptr) m_items.assign(items, items + n);
  }
  // Shrinks to n, or grows to n filling the new elements with `fill`.
  void Resize(size_t n, const T& fill = T{}) { m_items.resize(n, fill); }
  void Push(const T& item) { m_items.push_back(item); }
  void Clear() { m_items.clear(); }

  size_t Size() const { return m_items.size(); }
  const T* Data() const { return m_items.data(); }
  T* Data() { return m_items.data(); }
  const T& operator[](size_t i) const { return m_items[i]; }
  T& operator[](size_t i) { return m_items[i]; }
  const T* begin() const { return m_items.data(); }
  const T* end() const { return m_items.data() + m_items.size(); }

  void SetBorrowing(bool) {}
  void Detach() {}

  bool operator==(const CMsgArrayValue& o) const { return m_items == o.m_items; }

 private:
  boost::container::small_vector<T, 4> m_items;
};

using CMsgUInt32ArrayValue = CMsgArrayValue<uint32_t>;
using CMsgUInt64ArrayValue = CMsgArrayValue<uint64_t>;
using CMsgEndPointArrayValue = CMsgArrayValue<ModeEndPoint>;
