// The programs' standard output may go to a reader that ends early
// (`zeptra-player --print-state ... | head -n 1`). Writing there must not end
// the program: SIGPIPE is ignored, so such a write fails with EPIPE instead,
// which only means that no one reads this output any more.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace tooloutput {

// First thing in main, before any thread starts: a write to a pipe or a
// socket whose reader has gone fails with EPIPE instead of killing the
// process (sockets that never raise it are unaffected).
inline void IgnoreClosedPipes() { std::signal(SIGPIPE, SIG_IGN); }

// Flushes `out`; false once no one reads it (the reader of its pipe has
// gone). Other failures are left to the caller's own checks.
inline bool FlushStillRead(std::FILE* out) {
  errno = 0;
  if (std::fflush(out) == 0) return true;
  return errno != EPIPE;
}

}  // namespace tooloutput
