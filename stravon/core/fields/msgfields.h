// The member field types of kernel message records.
//
//   CMsgFieldUInt8, CMsgFieldUInt32, CMsgFieldUInt64   little-endian integers
//   CMsgFieldGuid                                      16 bytes as stored
//   CMsgFieldBlock20                                   five uint32 words
//   CMsgFieldBlock57                                   the 57-byte channel record
//   CMsgFieldEndPoint                                  ModeEndPoint, 10 bytes
//   CMsgFieldString                                    uint16 byte count, bytes
//   CMsgFieldWString                                   uint16 UTF-16 unit count, UTF-16LE
//   CMsgFieldUInt32Array, CMsgFieldUInt64Array,
//   CMsgFieldEndPointArray                             uint16 count, elements
//   CMsgFieldRecord (msgrecord.h)                      one nested record
//   CMsgFieldRecordArray<T> (msgrecordarray.h)         uint16 count, records
//
// A string or array longer than 65535 units or elements is never cut: its
// write fails, and with it the whole message.
#pragma once

#include <cstdint>
#include <string_view>

#include "stravon/core/fields/msgcodec.h"
#include "stravon/core/fields/msgrecord.h"
#include "stravon/core/fields/msgvalues.h"

// A member of fixed wire size holding one T; its default is given by the
// declaration (a zero value unless stated).
template <class T>
class CMsgFieldFixed : public CMsgField {
 public:
  using Codec = MsgCodec<T>;

  explicit CMsgFieldFixed(CMsgRecord* owner, const T& defaultValue = T{})
      : CMsgField(owner), m_default(defaultValue), m_value(defaultValue) {}

  const T& Get() const { return m_value; }
  void Set(const T& v) { m_value = v; }
  const T& Default() const { return m_default; }

  void SetBorrowing(bool) override {}
  void Reset() override { m_value = m_default; }
  bool Read(CMsgReader& reader) override {
    const uint8_t* p = reader.Take(Codec::kSize);
    if (p == nullptr) return false;
    Codec::Decode(p, &m_value);
    return true;
  }
  bool Write(CMsgWriter& writer) const override {
    uint8_t bytes[Codec::kSize];
    Codec::Encode(bytes, m_value);
    return writer.Put(bytes, Codec::kSize);
  }
  void Detach() override {}

 private:
  T m_default;
  T m_value;
};

using CMsgFieldUInt8 = CMsgFieldFixed<uint8_t>;
using CMsgFieldUInt32 = CMsgFieldFixed<uint32_t>;
using CMsgFieldUInt64 = CMsgFieldFixed<uint64_t>;
using CMsgFieldGuid = CMsgFieldFixed<GUID>;
using CMsgFieldBlock20 = CMsgFieldFixed<MsgBlock20>;
using CMsgFieldBlock57 = CMsgFieldFixed<ChannelRecord>;
using CMsgFieldEndPoint = CMsgFieldFixed<ModeEndPoint>;

// Narrow byte string: uint16 byte count, then the bytes (no terminator).
class CMsgFieldString : public CMsgField {
 public:
  explicit CMsgFieldString(CMsgRecord* owner) : CMsgField(owner) {}

  CMsgStringValue& Value() { return m_value; }
  const CMsgStringValue& Value() const { return m_value; }
  void Assign(const void* data, size_t n) { m_value.Assign(data, n); }
  std::string_view View() const { return m_value.View(); }

  void SetBorrowing(bool on) override { m_value.SetBorrowing(on); }
  void Reset() override { m_value.Clear(); }
  bool Read(CMsgReader& reader) override;
  bool Write(CMsgWriter& writer) const override;
  void Detach() override { m_value.Detach(); }

 private:
  CMsgStringValue m_value;
};

// Wide string: uint16 count of UTF-16 units, then the units as UTF-16LE.
class CMsgFieldWString : public CMsgField {
 public:
  explicit CMsgFieldWString(CMsgRecord* owner) : CMsgField(owner) {}

  CMsgWStringValue& Value() { return m_value; }
  const CMsgWStringValue& Value() const { return m_value; }
  void SetText(const wchar_t* text) { m_value.SetText(text); }
  void SetText(std::wstring_view text) { m_value.SetText(text); }
  const wchar_t* GetText() const { return m_value.GetText(); }

  void SetBorrowing(bool on) override { m_value.SetBorrowing(on); }
  void Reset() override { m_value.Clear(); }
  bool Read(CMsgReader& reader) override;
  bool Write(CMsgWriter& writer) const override;
  void Detach() override { m_value.Detach(); }

 private:
  CMsgWStringValue m_value;
};

// Array of fixed-size elements: uint16 element count, then the elements.
template <class T>
class CMsgFieldArray : public CMsgField {
 public:
  using Codec = MsgCodec<T>;

  explicit CMsgFieldArray(CMsgRecord* owner) : CMsgField(owner) {}

  CMsgArrayValue<T>& Value() { return m_value; }
  const CMsgArrayValue<T>& Value() const { return m_value; }

  void SetBorrowing(bool on) override { m_value.SetBorrowing(on); }
  void Reset() override { m_value.Clear(); }
  bool Read(CMsgReader& reader) override {
    uint16_t count = 0;
    if (!reader.TakeUInt16(&count)) return false;
    // The count is checked against the bytes left before anything is sized.
    const uint8_t* p = reader.Take(static_cast<uint64_t>(count) * Codec::kSize);
    if (p == nullptr) return false;
    m_value.Resize(count);
    for (uint32_t i = 0; i < count; ++i) Codec::Decode(p + static_cast<size_t>(i) * Codec::kSize, &m_value[i]);
    return true;
  }
  bool Write(CMsgWriter& writer) const override {
    const size_t count = m_value.Size();
    if (!writer.PutCount(count)) return false;
    uint8_t chunk[Codec::kSize * 64];
    size_t i = 0;
    while (i < count) {
      size_t n = 0;
      for (; n < 64 && i < count; ++n, ++i) Codec::Encode(chunk + n * Codec::kSize, m_value[i]);
      if (!writer.Put(chunk, static_cast<uint32_t>(n * Codec::kSize))) return false;
    }
    return true;
  }
  void Detach() override { m_value.Detach(); }

 private:
  CMsgArrayValue<T> m_value;
};

using CMsgFieldUInt32Array = CMsgFieldArray<uint32_t>;
// Eight-byte elements; an IdRange {first, count} travels as first in the low
// and count in the high half.
using CMsgFieldUInt64Array = CMsgFieldArray<uint64_t>;
using CMsgFieldEndPointArray = CMsgFieldArray<ModeEndPoint>;

// An IdRange-shaped element {first, count} as its eight-byte value and back.
constexpr uint64_t MsgPackRange(uint32_t first, uint32_t count) {
  return static_cast<uint64_t>(first) | (static_cast<uint64_t>(count) << 32);
}
constexpr uint32_t MsgRangeFirst(uint64_t v) { return static_cast<uint32_t>(v); }
constexpr uint32_t MsgRangeCount(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
