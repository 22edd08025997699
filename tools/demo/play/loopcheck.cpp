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
      next[o] = clip[o] == size ? run[(o + n - 1) % n] + 1 : 0;
      longest = std::max(longest, next[o]);
    }
    run.swap(next);
  }
  return longest;
}
