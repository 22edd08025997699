/*
 * Gives the current system time in 100-nanosecond units since 1601, split into two 32-bit halves.
 */
#include <ctime>

#include "platform/com/objbase.h"

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochDifferenceSeconds = 11644473600ull;
}  // namespace

HRESULT CoFileTimeNow(FILETIME* now) {
  if (now == nullptr) return E_INVALIDARG;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // At the 1970 epoch this gives 11644473600 * 10000000 = 116444736000000000; nanoseconds below
  // 100 are cut off.
  const uint64_t value = (static_cast<uint64_t>(ts.tv_sec) + kEpochDifferenceSeconds) * 10000000ull +
                         static_cast<uint64_t>(ts.tv_nsec) / 100u;
  now->dwLowDateTime = static_cast<DWORD>(value);
  now->dwHighDateTime = static_cast<DWORD>(value >> 32);
  return S_OK;
}
