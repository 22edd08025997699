// CMsgReader: walks one received record (and the records nested in it) over
// a byte range. Every offset is kept in 64 bits relative to the range start;
// nothing is ever read or pointed at past the range end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CMsgReader {
 public:
  // Records open at once. Declared record classes nest a few levels deep; a
  // class that holds an array of its own kind could otherwise be made to
  // recurse as deep as a body is long.
  static constexpr size_t kMaxDepth = 64;

  // A null start or an end before start reads as an empty range.
  CMsgReader(const uint8_t* start, const uint8_t* end);

  // Takes a record's 4-byte length L (which must fit in the open record and
  // the range) and opens the record; L below 4 is refused. The record's end
  // is not held to its parent's end: later takes are held to it. Refused
  // when kMaxDepth records are open already.
  bool BeginRecord();
  // Closes the innermost record; unread bytes up to its end are skipped,
  // which fails when that end lies beyond the range.
  bool EndRecord();
  // A record is open and the position is before its end.
  bool HasMore() const;
  // Returns the next n bytes and moves past them; null (and no move) when n
  // exceeds what is left before the open record's end or the range end.
  const uint8_t* Take(uint64_t n);

  bool TakeUInt8(uint8_t* v);
  bool TakeUInt16(uint16_t* v);
  bool TakeUInt32(uint32_t* v);
  bool TakeUInt64(uint64_t* v);

  // Bytes that may still be taken (before the open record's end and the
  // range end). A count read from the wire is checked against this before
  // it sizes anything.
  uint64_t Remaining() const;
  uint64_t Position() const { return m_pos; }
  size_t OpenRecords() const { return m_ends.size(); }

 private:
  uint64_t Limit() const;

  const uint8_t* m_start;
  uint64_t m_size;
  uint64_t m_pos = 0;
  std::vector<uint64_t> m_ends;  // end offset of each open record
};
