/*
 * Judges a package's start time by the closest stored packages on either side of its id. Fits asks
 * Side for the lower and, if need be, the upper neighbour; Side fetches it and lets Agrees compare
 * the two times against the room their id distance and the window allow. The span per package and
 * the window size are read once, in the constructor, so later changes to either are not seen.
 */
#include "stravon/session/samples/timelinecheck.h"

#include <algorithm>
#include <cstdlib>

#include "shared/imediaheader.h"

CTimeLineCheck::CTimeLineCheck(ISampleManager* samples, uint32_t rateNumerator, uint32_t rateDenominator)
    : m_samples(samples), m_spanMs(SpanOf(rateNumerator, rateDenominator)) {
  uint32_t window = 0;
  // When the window can't be read or is 0xFFFFFFFF, the size stays 0 and the distance between ids
  // alone sets the room.
  if (m_samples && SUCCEEDED(m_samples->GetWindow(&window, nullptr)) && window != 0xFFFFFFFFu) m_windowSize = window;
}

uint32_t CTimeLineCheck::SpanOf(uint32_t rateNumerator, uint32_t rateDenominator) {
  if (rateNumerator == 0 || rateDenominator == 0) return kMostSpanWithoutRateMs;
  // 1000 ms x denominator / numerator, rounded up.
  const uint64_t span = (uint64_t{rateDenominator} * 1000 + rateNumerator - 1) / rateNumerator;
  return static_cast<uint32_t>(std::clamp<uint64_t>(span, 1, 0xFFFFFFFFu));
}

bool CTimeLineCheck::Agrees(uint32_t idA, uint32_t timeA, uint32_t idB, uint32_t timeB, uint32_t spanMs,
                            uint32_t windowSize) {
  const uint64_t ids = idA > idB ? uint64_t{idA} - idB : uint64_t{idB} - idA;
  // The time between them on the wrapping millisecond clock, either way.
  const int64_t gap = static_cast<int32_t>(timeA - timeB);
  // Widening to 64 bits first lets a gap of -2^31 be negated. Across the wrap, 0x18 - 0xFFFFFFF0
  // gives 0x28, so 40 ms.
  const uint64_t apart = static_cast<uint64_t>(gap < 0 ? -gap : gap);
  // The gap is at most 2^31 ms; a room that large needs no product.
  const uint64_t packages = ids + windowSize;
  // Without this exit the product could pass 64 bits. At 40 ms the limit is 53687092 packages,
  // which already span more than 2^31 ms.
  if (spanMs != 0 && packages >= (uint64_t{1} << 31) / spanMs + 1) return true;
  return apart <= packages * spanMs;
}

int CTimeLineCheck::Side(uint32_t packageId, uint32_t headerId, uint32_t startTime, bool following) {
  // The outermost ids have no neighbour beyond them, and stepping on would wrap to the other end.
  if (following ? packageId == 0xFFFFFFFFu : packageId == 0) return -1;
  CQKPtr<IMediaPackage> neighbour;
  const uint32_t from = following ? packageId + 1 : packageId - 1;
  if (FAILED(m_samples->FindPackage(from, following, neighbour.Put())) || !neighbour) return -1;
  uint32_t id = 0, header = 0, time = 0;
  neighbour->GetPackageId(&id);
  neighbour->GetHeaderId(&header);
  neighbour->GetStartTime(&time);
  if (header != headerId) return -1;
  return Agrees(packageId, startTime, id, time, m_spanMs, m_windowSize) ? 1 : 0;
}

bool CTimeLineCheck::Fits(uint32_t packageId, uint32_t headerId, uint32_t startTime) {
  if (!m_samples) return true;
  const int below = Side(packageId, headerId, startTime, false);
  if (below == 1) return true;
  const int above = Side(packageId, headerId, startTime, true);
  if (above == 1) return true;
  // Reached when neither side agreed: one disagreement refuses the package, two absent neighbours
  // let it pass.
  return below == -1 && above == -1;
}

bool CTimeLineCheck::HeaderHeld(uint32_t headerId) {
  if (!m_samples) return false;
  const auto known = m_held.find(headerId);
  if (known != m_held.end()) return known->second;
  CQKPtr<IMediaHeader> header;
  const bool held = SUCCEEDED(m_samples->GetHeader(headerId, header.Put())) && header;
  // A negative answer is kept too, so a header that arrives later stays unknown to this check.
  m_held.emplace(headerId, held);
  return held;
}
