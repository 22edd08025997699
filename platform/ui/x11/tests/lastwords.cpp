// Linked into ui_screen_tests as a shared library of its own: its
// constructor runs before the program starts, so the exit handler it sets
// runs after every library destructor (libX11's among them), the last thing
// before the process ends. In the child run of ProcessEnd it says whether a
// thread is still running then; one that is could still be in Xlib, whose
// global lock its destructor has freed.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kChildVariable[] = "ZEP_SCREEN_END_CHILD";

int Threads() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

void LastWords() {
  const int threads = Threads();
  if (threads == 1) {
    std::fputs("process end: no other thread after the library destructors\n", stderr);
    return;
  }
  std::fprintf(stderr, "process end: %d threads after the library destructors\n", threads);
  std::fflush(stderr);
  _exit(3);
}

bool g_set = false;

__attribute__((constructor)) void SetLastWords() {
  if (std::getenv(kChildVariable) != nullptr) g_set = std::atexit(LastWords) == 0;
}

}  // namespace

// The child run asks whether the check is in place (and so links this
// library whatever the linker's as-needed setting).
extern "C" __attribute__((visibility("default"))) bool ZepLastWordsSet() { return g_set; }
