// Whether a player's media follows the looping clip without a gap: the
// sizes of its video samples, in order, against the clip's, which repeat.
// Compressed samples pass through the channel unchanged, so a run of equal
// sizes is a run of the clip's own frames; a sample lost on the way (at
// the point where the clip starts again, say) ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The longest stretch of `read` that is a stretch of `clip` played over and
// over, in samples.
size_t LongestLoopRun(const std::vector<int64_t>& clip, const std::vector<int64_t>& read);
