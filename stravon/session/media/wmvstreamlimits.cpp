/*
 * Turns a window size into four package counts, reading the tuning values afresh on each call and
 * keeping no state between calls.
 */
#include "stravon/session/media/wmvstreamlimits.h"

#include "stravon/core/kernparameterblock.h"

namespace {
uint32_t Limit(uint32_t window, int32_t percent, int32_t minimum) {
  // The division drops the fraction before the minimum is applied: a window of 25 at 30 percent
  // gives 750 / 100 = 7, and a minimum of 10 then raises the result to 10.
  const uint32_t share = window * static_cast<uint32_t>(percent) / 100u;
  const uint32_t least = static_cast<uint32_t>(minimum);
  return share > least ? share : least;
}
}  // namespace

WmvStreamLimits ComputeWmvStreamLimits(uint32_t windowSize) {
  const KernAdvParams& p = g_kernParameters.adv_params;
  WmvStreamLimits l;
  l.expired = Limit(windowSize, p.WmvStream_Max_Expired_PackageCount_Percent, p.WmvStream_Min_Expired_PackageCount);
  l.normal = Limit(windowSize, p.WmvStream_Max_Normal_PackageCount_Percent, p.WmvStream_Min_Normal_PackageCount);
  l.total = Limit(windowSize, p.WmvStream_Min_Total_PackageCount_Percent, p.WmvStream_Min_Total_PackageCount);
  l.more = Limit(windowSize, p.WmvStream_Min_More_PackageCount_Percent, p.WmvStream_Min_More_PackageCount);
  return l;
}
