#include "platform/win32/ownerthread.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void WrongThread(const char* what) {
  std::fprintf(stderr, "zeptra: fatal: %s called on a thread that does not own it\n", what ? what : "?");
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
