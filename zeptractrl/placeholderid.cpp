/*
 * Hands out temporary ids from two counters, one for channels and one for stations, and recognises
 * such ids by their head. The same text can therefore name both a channel and a station.
 */
#include "zeptractrl/placeholderid.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace {

std::atomic<uint32_t> g_channelCounter{0};
std::atomic<uint32_t> g_stationCounter{0};

constexpr wchar_t kPlaceholderHead[] = L"TempID";

std::wstring Placeholder(std::atomic<uint32_t>& counter) {
  // The atomic add gives each caller its own number; no other data depends on it, so relaxed order
  // is enough.
  const uint32_t n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  wchar_t buf[24];
  // Six digits is a minimum: a large counter prints eight, which with the head and terminator
  // takes 15 of the 24 places.
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"%ls%06x", kPlaceholderHead, n);
  return buf;
}

}  // namespace

std::wstring NextChannelPlaceholderId() { return Placeholder(g_channelCounter); }
std::wstring NextStationPlaceholderId() { return Placeholder(g_stationCounter); }

bool IsPlaceholderId(const wchar_t* id) {
  // 6 is the length of the head, so only the beginning is compared.
  return id != nullptr && std::wcsncmp(id, kPlaceholderHead, 6) == 0;
}

void ResetPlaceholderIdsForTest() {
  g_channelCounter.store(0, std::memory_order_relaxed);
  g_stationCounter.store(0, std::memory_order_relaxed);
}
