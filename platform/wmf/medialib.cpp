/*
 * Applies the process-wide settings once; a concurrent caller waits until they are in place before
 * going on.
 */
#include "platform/wmf/medialib.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "platform/wmf/wmsdk.h"

namespace wmf {

void EnsureMediaLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kMaxMediaAllocation);
  });
}

}  // namespace wmf
