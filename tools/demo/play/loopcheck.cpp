/*
 * Checks what a player read: LongestLoopRun matches sample sizes against a repeating clip, and
 * CheckStreamTimes looks for breaks in one stream's times.
 */
#include "tools/demo/play/loopcheck.h"

#include <algorithm>

size_t LongestLoopRun(const std::vector<int64_t>& clip, const std::vector<int64_t>& read) {
  const size_t n = clip.size();
  if (n == 0) return 0;
  // run[o]: the run of read samples up to the current one that ends at the
  // clip's sample o.
  std::vector<size_t> run(n, 0), next(n, 0);
  size_t longest = 0;
  for (const int64_t size : read) {
    for (size_t o = 0; o < n; ++o) {
      // Sample o extends the run that ended at the sample before it, and sample 0 follows the last
      // one. For clip 5, 7, 9 and read 9, 5, 7 the runs are 1, 2, 3.
      next[o] = clip[o] == size ? run[(o + n - 1) % n] + 1 : 0;
      longest = std::max(longest, next[o]);
    }
    run.swap(next);
  }
  return longest;
}

StreamTimes CheckStreamTimes(const std::vector<mediagen::ProbePacket>& packets, int streamIndex) {
  StreamTimes times;
  std::vector<int64_t> pts;
  for (const mediagen::ProbePacket& p : packets)
    if (p.streamIndex == streamIndex) pts.push_back(p.ptsMs);
  times.packets = pts.size();
  if (pts.empty()) return times;
  times.firstMs = pts.front();
  times.lastMs = pts.back();
  if (pts.size() < 2) return times;
  std::vector<int64_t> steps;
  for (size_t i = 1; i < pts.size(); ++i) steps.push_back(pts[i] - pts[i - 1]);
  // Finding the median reorders its input, so it works on a copy; steps must stay in order to
  // match pts. An even count takes the upper middle value.
  std::vector<int64_t> sorted = steps;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  times.stepMs = sorted[sorted.size() / 2];
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] < 0 || steps[i] > 2 * times.stepMs) times.jumps.push_back(TimeJump{pts[i], pts[i + 1]});
  }
  return times;
}
