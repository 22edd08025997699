// Watches the X server, from a thread of its own with its own connection,
// for a window that pops up at the top level (a menu) after the watch
// starts, and closes it again as a user would: Escape first, then a click
// on the bare screen if Escape did not close it. It works whether the code
// under test waits in a loop of its own while the window is up or not.
//
// X errors (a window gone while it is read) are left to the process's
// handler: the window services' own, which passes over them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "testing/screen/play/frames.h"

namespace screenplay {

class PopupWatch {
 public:
  struct Seen {
    unsigned long window = 0;
    int x = 0, y = 0, width = 0, height = 0;
    Frame picture;      // what it showed when found
    bool closed = false;  // it went away after the watch dismissed it
  };

  // Starts watching `display`; windows already at the top level are not
  // counted. `bareX`, `bareY`: a root point with no window of the test.
  PopupWatch(const std::string& display, int bareX, int bareY, int timeoutMs);
  ~PopupWatch();
  PopupWatch(const PopupWatch&) = delete;
  PopupWatch& operator=(const PopupWatch&) = delete;

  // The watch has ended (found and dismissed, or timed out).
  bool Done() const { return m_done; }
  Seen Result();

 private:
  void Run(std::string display, int bareX, int bareY, int timeoutMs);

  std::atomic<bool> m_started{false};
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_quit{false};
  std::mutex m_lock;
  Seen m_seen;
  std::thread m_thread;
};

}  // namespace screenplay
