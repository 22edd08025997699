/*
 * Answers questions of presence, counts and runs for header ids and for the package ids of a
 * window. Public calls check package ids against the window and turn them into bit positions from
 * its base; the private helpers then work on positions, one 32-bit word at a time. SetWindow has
 * to come first, since the initial window is empty and holds no package id. No lock is taken, so
 * threads sharing an object must order their calls themselves.
 */
#include "tessory/sampleexistence.h"

#include <algorithm>

#include "shared/pooled.h"

namespace {

// Bits [from, to) of one word, 0 <= from < to <= 32.
uint32_t WordMask(uint32_t from, uint32_t to) {
  // Shifting a 32-bit value by 32 is undefined, so an end of 32 takes the full mask instead. From
  // 4 to 8 gives 0xFF & ~0xF = 0xF0.
  const uint32_t high = to >= 32 ? 0xFFFFFFFFu : ((1u << to) - 1u);
  return high & ~((1u << from) - 1u);
}

// The builtin has no defined result for 0, so callers must pass a non-zero word, as FindBit does.
uint32_t LowestBit(uint32_t word) { return static_cast<uint32_t>(__builtin_ctz(word)); }
uint32_t PopCount(uint32_t word) { return static_cast<uint32_t>(__builtin_popcount(word)); }

}  // namespace

HRESULT CSampleExistence::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ISampleExistence>(this, iid, out);
}

HRESULT CSampleExistence::SetHeader(uint32_t headerId, bool present) {
  if (present) {
    m_headers.insert(headerId);
  } else {
    m_headers.erase(headerId);
  }
  return S_OK;
}

HRESULT CSampleExistence::ClearHeaders() {
  m_headers.clear();
  return S_OK;
}

HRESULT CSampleExistence::HasHeader(uint32_t headerId, bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_headers.count(headerId) != 0;
  return S_OK;
}

HRESULT CSampleExistence::GetHeaderCount(int32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<int32_t>(m_headers.size());
  return S_OK;
}

HRESULT CSampleExistence::GetHeaders(int32_t capacity, uint32_t* ids, int32_t* count) {
  const int64_t size = static_cast<int64_t>(m_headers.size());
  // A buffer that is too small fails before anything is written; GetHeaderCount gives the size
  // needed. With no headers stored, a null ids is accepted. The ids come out in ascending order,
  // as the set keeps them.
  if (count == nullptr || capacity < size || (size > 0 && ids == nullptr)) return E_INVALIDARG;
  std::copy(m_headers.begin(), m_headers.end(), ids);
  *count = static_cast<int32_t>(size);
  return S_OK;
}

HRESULT CSampleExistence::SetWindow(const IdRange* window) {
  // The end of the window must fit in 32 bits, which InWindow relies on: first 0xFFFFFFF0 passes
  // with count 15 and is refused with 16.
  if (window == nullptr || window->count > kMaxWindowCount ||
      static_cast<uint64_t>(window->first) + window->count > 0xFFFFFFFFu) {
    return E_INVALIDARG;
  }
  // Rounds up to whole words, so 33 ids take two. The fresh vector is all clear: setting a window
  // forgets every package bit, even for ids in both windows, while the header ids stay.
  std::vector<uint32_t> bits((window->count + 31u) / 32u, 0u);
  m_bits.swap(bits);
  m_base = window->first;
  m_count = window->count;
  return S_OK;
}

HRESULT CSampleExistence::GetWindow(IdRange* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = IdRange{m_base, m_count};
  return S_OK;
}

bool CSampleExistence::RunInWindow(const IdRange& run, uint32_t* from) const {
  // InWindow subtracts the base unsigned, so an id below the base wraps to a large value and fails
  // the same test as one past the end.
  if (run.count == 0 || !InWindow(run.first)) return false;
  const uint32_t pos = run.first - m_base;
  // Compares with the room left, because adding pos and count could wrap. In a window of 100, a
  // run at position 90 fits with count 10 but not with 11.
  if (run.count > m_count - pos) return false;
  *from = pos;
  return true;
}

HRESULT CSampleExistence::SetPackage(uint32_t packageId, bool present) {
  if (!InWindow(packageId)) return E_INVALIDARG;
  const uint32_t pos = packageId - m_base;
  const uint32_t bit = 1u << (pos & 31);
  if (present) {
    m_bits[pos >> 5] |= bit;
  } else {
    m_bits[pos >> 5] &= ~bit;
  }
  return S_OK;
}

HRESULT CSampleExistence::SetPackages(const IdRange* run, bool present) {
  uint32_t from = 0;
  if (run == nullptr || !RunInWindow(*run, &from)) return E_INVALIDARG;
  FillBits(from, from + run->count, present);
  return S_OK;
}

HRESULT CSampleExistence::SetAllPackages(bool present) {
  FillBits(0, m_count, present);
  return S_OK;
}

HRESULT CSampleExistence::HasPackage(uint32_t packageId, bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!InWindow(packageId)) {
    *out = false;
    return S_FALSE;
  }
  *out = TestBit(packageId - m_base);
  return S_OK;
}

HRESULT CSampleExistence::HasPackages(const IdRange* run, bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  uint32_t from = 0;
  // S_FALSE marks a null, empty or partly outside run; false with S_OK means that an id inside the
  // window is missing.
  if (run == nullptr || !RunInWindow(*run, &from)) {
    *out = false;
    return S_FALSE;
  }
  *out = AllBitsSet(from, from + run->count);
  return S_OK;
}

HRESULT CSampleExistence::GetFirstRun(IdRange* out) {
  if (out == nullptr) return E_INVALIDARG;
  return RunFrom(0, out);
}

HRESULT CSampleExistence::GetNextRun(const IdRange* after, IdRange* out) {
  if (after == nullptr || out == nullptr) return E_INVALIDARG;
  // The search resumes behind the last id of the run passed in: with base 100 and run {103, 2},
  // last is 104 and the search starts at position 5.
  const uint32_t last = after->first + after->count - 1u;
  if (!InWindow(last)) return E_INVALIDARG;
  return RunFrom(last - m_base + 1u, out);
}

HRESULT CSampleExistence::RunFrom(uint32_t pos, IdRange* out) const {
  const uint32_t start = FindBit(pos, true);
  // This E_FAIL is how a walk with GetFirstRun and GetNextRun learns that no run is left.
  if (start >= m_count) return E_FAIL;
  const uint32_t end = FindBit(start, false);
  *out = IdRange{m_base + start, end - start};
  return S_OK;
}

uint32_t CSampleExistence::CountPresent(uint64_t first, uint64_t end) const {
  // Clipping in 64 bits lets end lie past the highest id. For window {100, 50} and [90, 120), lo
  // is 100 and hi is 120, so positions 0 to 20 are counted.
  const uint64_t lo = std::max<uint64_t>(first, m_base);
  const uint64_t hi = std::min<uint64_t>(end, static_cast<uint64_t>(m_base) + m_count);
  if (lo >= hi) return 0;
  return CountBits(static_cast<uint32_t>(lo - m_base), static_cast<uint32_t>(hi - m_base));
}

void CSampleExistence::FillBits(uint32_t from, uint32_t to, bool present) {
  while (from < to) {
    const uint32_t word = from >> 5;
    const uint32_t lo = from & 31;
    // Stops at the word's edge or the range's end, whichever is nearer: [30, 40) is handled as
    // bits 30 and 31 of word 0, then bits 0 to 7 of word 1.
    const uint32_t hi = std::min<uint32_t>(32u, lo + (to - from));
    const uint32_t mask = WordMask(lo, hi);
    if (present) {
      m_bits[word] |= mask;
    } else {
      m_bits[word] &= ~mask;
    }
    from += hi - lo;
  }
}

bool CSampleExistence::AllBitsSet(uint32_t from, uint32_t to) const {
  while (from < to) {
    const uint32_t lo = from & 31;
    const uint32_t hi = std::min<uint32_t>(32u, lo + (to - from));
    const uint32_t mask = WordMask(lo, hi);
    if ((m_bits[from >> 5] & mask) != mask) return false;
    from += hi - lo;
  }
  return true;
}

uint32_t CSampleExistence::CountBits(uint32_t from, uint32_t to) const {
  uint32_t n = 0;
  while (from < to) {
    const uint32_t lo = from & 31;
    const uint32_t hi = std::min<uint32_t>(32u, lo + (to - from));
    n += PopCount(m_bits[from >> 5] & WordMask(lo, hi));
    from += hi - lo;
  }
  return n;
}

uint32_t CSampleExistence::FindBit(uint32_t from, bool set) const {
  const uint32_t words = static_cast<uint32_t>(m_bits.size());
  // The step also moves from to the start of the next word, so only the first word is searched
  // from the middle.
  for (uint32_t word = from >> 5; from < m_count && word < words; ++word, from = word << 5) {
    const uint32_t value = set ? m_bits[word] : ~m_bits[word];
    const uint32_t masked = value & WordMask(from & 31, 32);
    // Bits past m_count stay clear, so looking for a clear bit in a full window of 40 ends at 40,
    // which RunFrom uses as the end of its run.
    if (masked != 0) return std::min(m_count, (word << 5) + LowestBit(masked));
  }
  return m_count;
}

HRESULT CreateSampleExistence(ISampleExistence** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CSampleExistence>().Detach();
  return S_OK;
}
