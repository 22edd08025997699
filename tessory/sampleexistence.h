// CSampleExistence: a set of header ids and a presence bitmap over a window
// of package ids (bit i of the bitmap, least significant bit of each 32-bit
// word first, stands for id base + i; bits past the count stay clear).
#pragma once

#include <set>
#include <vector>

#include "shared/isampleexistence.h"

class CSampleExistence : public ISampleExistence {
 public:
  QK_CLASS(CSampleExistence)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT SetHeader(uint32_t headerId, bool present) override;
  HRESULT ClearHeaders() override;
  HRESULT HasHeader(uint32_t headerId, bool* out) override;
  HRESULT GetHeaderCount(int32_t* out) override;
  HRESULT GetHeaders(int32_t capacity, uint32_t* ids, int32_t* count) override;
  HRESULT SetWindow(const IdRange* window) override;
  HRESULT GetWindow(IdRange* out) override;
  HRESULT SetPackage(uint32_t packageId, bool present) override;
  HRESULT SetPackages(const IdRange* run, bool present) override;
  HRESULT SetAllPackages(bool present) override;
  HRESULT HasPackage(uint32_t packageId, bool* out) override;
  HRESULT HasPackages(const IdRange* run, bool* out) override;
  HRESULT GetFirstRun(IdRange* out) override;
  HRESULT GetNextRun(const IdRange* after, IdRange* out) override;

  // For the sample manager, which builds and reads its own existence
  // directly: the number of present ids in [first, end) (64-bit bounds,
  // clipped to the window).
  uint32_t CountPresent(uint64_t first, uint64_t end) const;
  // The number of present ids in the window.
  uint32_t CountPresent() const { return CountBits(0, m_count); }

 private:
  bool InWindow(uint32_t id) const { return static_cast<uint32_t>(id - m_base) < m_count; }
  // True when the run is non-empty and lies wholly inside the window; then
  // *from is the bit position of its first id.
  bool RunInWindow(const IdRange& run, uint32_t* from) const;
  bool TestBit(uint32_t pos) const { return (m_bits[pos >> 5] >> (pos & 31)) & 1u; }
  // Bit-position helpers over [from, to), to <= m_count.
  void FillBits(uint32_t from, uint32_t to, bool present);
  bool AllBitsSet(uint32_t from, uint32_t to) const;
  uint32_t CountBits(uint32_t from, uint32_t to) const;
  // The first set (or clear) bit at or after `from`, or m_count when none.
  uint32_t FindBit(uint32_t from, bool set) const;
  HRESULT RunFrom(uint32_t pos, IdRange* out) const;

  std::set<uint32_t> m_headers;
  uint32_t m_base = 0;
  uint32_t m_count = 0;
  std::vector<uint32_t> m_bits;
};

// A new empty existence: no header ids, window {0, 0}. E_INVALIDARG when out
// is null.
HRESULT CreateSampleExistence(ISampleExistence** out);
