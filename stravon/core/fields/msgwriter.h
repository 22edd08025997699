// CMsgWriter: appends one kernel record (and the records nested in it) to a
// byte builder, filling in each record's length when the record is closed.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/ibuffer.h"

class CMsgWriter {
 public:
  // The largest count a string or array carries on the wire (16-bit field).
  static constexpr uint32_t kMaxCount = 0xFFFF;

  explicit CMsgWriter(IBufferBuilder* builder) : m_builder(builder) {}

  // Opens a record: reserves its 4-byte length field at the current end.
  bool BeginRecord();
  // Closes the innermost open record: writes its length (every byte of the
  // record, the length field included).
  bool EndRecord();
  // Appends n bytes (n zero bytes when data is null).
  bool Put(const void* data, uint32_t n);

  bool PutUInt8(uint8_t v) { return Put(&v, 1); }
  bool PutUInt16(uint16_t v);
  bool PutUInt32(uint32_t v);
  bool PutUInt64(uint64_t v);
  // A 16-bit count; refused (nothing written) above kMaxCount, so a long
  // string or array is never cut short on the wire.
  bool PutCount(size_t count);

  size_t OpenRecords() const { return m_open.size(); }

 private:
  struct OpenRecord {
    uint32_t start;         // offset of the record's first byte
    uint32_t lengthOffset;  // offset of its length field
    uint32_t lengthSize;    // 4
  };

  IBufferBuilder* m_builder;
  std::vector<OpenRecord> m_open;
};
